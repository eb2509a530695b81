// Starting: which process runs the launcher, the data folder's lock, the
// tray and the main loop. Ending is in app_control.cpp.
#include "shell/application.hpp"

#include <iostream>
#include <utility>

#include "lib/links.hpp"
#include "os/config.hpp"
#include "os/dirs.hpp"
#include "os/executable.hpp"
#include "os/local_socket.hpp"
#include "shell/main_thread.hpp"
#include "shell/scheme.hpp"
#include "store/json_read.hpp"

namespace quilmor::shell {

namespace fs = std::filesystem;

namespace {

std::string self_executable() {
    auto path = os::executable_path();
    return path ? path->string() : std::string();
}

}  // namespace

Application::Application(Options options, std::vector<std::string> args, Windows& windows, BridgeHost& bridge)
    : m_options(std::move(options)),
      m_args(std::move(args)),
      m_executable(self_executable()),
      m_windows(windows),
      m_bridge(bridge) {}

Application::Start Application::start(int& argc, char**& argv, const fs::path& data_dir) {
    mark_main_thread();
    // A second start hands over through the socket before anything talks to the display or
    // the session bus: initialising GTK (its accessibility bridge) and registering the
    // application both wait on the bus, for up to 25 s when it is missing or not answering,
    // and the window to show is the running launcher's anyway. The first process holds the
    // socket with or without a bus. The socket belongs to the data folder: under automation
    // WebKitWebDriver starts this process and must get this process, so a launcher of
    // another data folder (the developer's own) must neither take it over nor be taken over.
    m_instance = std::make_unique<InstanceSocket>(os::instance_folder(), os::instance_name(data_dir));
    m_bridge.also_send_to(m_instance.get());
    const auto claim = m_instance->claim();
    if (claim == InstanceSocket::Claim::Taken && (!m_options.automation || m_options.link)) {
        const lib::forward::Request request = m_options.link
                                                  ? lib::forward::Request{lib::forward::OpenLink{*m_options.link}}
                                                  : lib::forward::Request{lib::forward::Show{}};
        const auto refused = m_instance->hand_over(request, std::chrono::seconds(5));
        if (!refused) return Start::HandedOver;
        if (m_options.link) {
            std::cerr << "quilmor: cannot open the link: " << *refused << "\n";
            return Start::NotHandedOver;
        }
        // The holder did not answer; the bus, then the data-folder lock decide.
    }

    if (!gtk_init_check(&argc, &argv)) return Start::Failed;
    g_set_application_name(std::string(config::product_name).c_str());

    const std::string id(config::app_id);
    // Holding the data folder's socket makes this the one launcher of that folder; the
    // bus name, which knows no data folder, decides only when the socket could not.
    const bool unique_by_bus = !m_options.automation && claim != InstanceSocket::Claim::First;
    const auto flags = unique_by_bus ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
    m_gtk_app.reset(gtk_application_new(id.c_str(), flags));
    GApplication* app = G_APPLICATION(m_gtk_app.get());
    g_autoptr(GError) error = nullptr;
    if (!g_application_register(app, nullptr, &error)) {
        std::cerr << "quilmor: " << (error != nullptr ? error->message : "cannot register") << "\n";
        return Start::Failed;
    }
    if (g_application_get_is_remote(app)) {
        if (m_options.link) {
            std::cerr << "quilmor: cannot open the link: the running launcher cannot be reached by its socket\n";
            return Start::NotHandedOver;
        }
        // A launcher that owns the bus name but not the socket (its folder was unusable):
        // "activate" reaches it over the bus and it shows its window.
        char* args[] = {argv[0], nullptr};
        return g_application_run(app, 1, args) == 0 ? Start::HandedOver : Start::Failed;
    }
    if (claim == InstanceSocket::Claim::First) serve_instance();
    return Start::Primary;
}

void Application::serve_instance() {
    InstanceSocket::Handlers handlers;
    handlers.show = [this] { m_windows.show_main(); };
    handlers.open_link = [this](const std::string& url) { open_link(url); };
    handlers.call = [this](const lib::forward::Call& call, lib::Reply reply) {
        // On the main loop, which runs only once run() has the dispatcher; or on the
        // socket's thread, once off_main_loop has seen that it does.
        if (m_dispatcher == nullptr || !m_forwarded.contains(call.command)) {
            reply(false, lib::not_found_text(call.command));
            return;
        }
        m_dispatcher->dispatch(call.window, call.command, call.args_json, std::move(reply));
    };
    // A task to start or a name to refuse need not wait while the window paints.
    handlers.off_main_loop = [this](const lib::forward::Call& call) {
        return m_takes_commands.load() && !m_dispatcher->needs_main_thread(call.command);
    };
    m_instance->serve(std::move(handlers));
}

void Application::open_link(const std::string& url) {
    m_windows.show_main();
    const auto route = lib::link_route(url);
    lib::Json payload = lib::Json::object();
    payload["route"] = route ? lib::Json(*route) : lib::Json(nullptr);
    m_bridge.emit("open-link", store::dump_compact(payload));
}

std::optional<os::DataLock::Refused> Application::lock_data(const fs::path& data_dir) {
    m_data_dir = data_dir;
    // A launcher that is restarting lets go within moments.
    return m_data_lock.take(data_dir, std::chrono::seconds(3));
}

void Application::show_start_error(const std::string& primary, const std::string& secondary) const {
    if (m_options.automation) return;
    if (gtk_init_check(nullptr, nullptr) == FALSE) return;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", primary.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Quilmor can’t start");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    // A toplevel belongs to GTK until it is destroyed.
    gtk_widget_destroy(dialog);
}

void Application::create_tray() {
    std::string folder;
    g_autoptr(GBytes) icon = window_icon_png();
    if (icon != nullptr) {
        const fs::path dir = fs::path(g_get_user_cache_dir()) / std::string(config::app_id) / "tray";
        std::error_code ec;
        fs::create_directories(dir, ec);
        // Earlier versions left an SVG of the same name here; the tray host
        // would be free to prefer it.
        fs::remove(dir / "quilmor.svg", ec);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(icon, &size));
        if (g_file_set_contents((dir / "quilmor.png").c_str(), data, static_cast<gssize>(size), nullptr)) {
            folder = dir.string();
        }
        g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(icon);
        g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
        if (pixbuf != nullptr) m_windows.set_icon(pixbuf);
    }
    m_tray = std::make_unique<Tray>([this] { m_windows.show_main(); }, [this] { quit_now(0); });
    m_tray->create(folder);
}

int Application::run(lib::App& app, const lib::Dispatcher& dispatcher) {
    m_dispatcher = &dispatcher;
    m_takes_commands = true;
    m_windows.start(m_gtk_app.get(), app, [this] { quit_now(0); });
    g_signal_connect_swapped(m_gtk_app.get(), "activate", G_CALLBACK(+[](Application* self) {
                                 if (self->m_started) {
                                     // A second start handed over to us.
                                     self->m_windows.show_main();
                                     return;
                                 }
                                 self->m_started = true;
                                 self->m_windows.open_main(std::exchange(self->m_options.link, std::nullopt));
                                 // The tray waits until the window is up: it
                                 // talks to the bus and the window should not.
                                 g_idle_add_full(
                                     G_PRIORITY_LOW,
                                     [](gpointer data) -> gboolean {
                                         static_cast<Application*>(data)->create_tray();
                                         return G_SOURCE_REMOVE;
                                     },
                                     self, nullptr);
                             }),
                             this);
    quit_on_exit_signals();
    // Closing the last window does not end a launcher that lives in the tray;
    // the windows say when their last one is gone.
    g_application_hold(G_APPLICATION(m_gtk_app.get()));
    std::string argv0 = m_executable.empty() ? std::string("quilmor") : m_executable;
    char* argv[] = {argv0.data(), nullptr};
    const int status = g_application_run(G_APPLICATION(m_gtk_app.get()), 1, argv);
    return status != 0 ? status : m_exit_code;
}

}  // namespace quilmor::shell
