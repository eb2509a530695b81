#include "shell/windows.hpp"

#include <utility>

#include "bridge/bridge.hpp"
#include "lib/command_table.hpp"
#include "lib/commands.hpp"
#include "lib/links.hpp"
#include "os/config.hpp"
#include "os/dirs.hpp"
#include "shell/main_thread.hpp"
#include "shell/window_frame.hpp"
#include "shell/window_geometry.hpp"
#include "store/json_read.hpp"

namespace quilmor::shell {

namespace fs = std::filesystem;

namespace {

constexpr int main_width = 1280, main_height = 800, main_min_width = 940, main_min_height = 600;
constexpr int player_width = 1280, player_height = 800, player_min_width = 640, player_min_height = 400;
// How long a closing player window waits for its page to report.
constexpr guint page_close_grace_ms = 3000;
// The document's own background, so that the window never flashes white
// before the first paint.
constexpr GdkRGBA page_background = {11.0 / 255, 11.0 / 255, 20.0 / 255, 1.0};

}  // namespace

struct Windows::Spec {
    std::string label;
    std::string uri;
    std::string title;
    int width, height, min_width, min_height;
    bool decorated;
    bool centre_first_time;
    WebKitWebContext* context;
    // Handed to the document with its first load (BridgeHost::answer_ahead()).
    std::optional<std::string> answers_ahead = std::nullopt;
};

void Windows::start(GtkApplication* gtk, lib::App& app, std::function<void()> last_closed) {
    m_gtk = gtk;
    m_app = &app;
    m_last_closed = std::move(last_closed);
    const auto config = os::config_dir();
    m_state_file = std::make_unique<bridge::WindowStateFile>(
        config ? std::optional<fs::path>(*config / ".window-state.json") : std::nullopt);
}

Window* Windows::create(const Spec& spec) {
    auto owned = std::make_unique<Window>();
    Window* w = owned.get();
    w->windows = this;
    w->label = spec.label;
    w->home = spec.uri;
    w->min_width = spec.min_width;
    w->min_height = spec.min_height;
    m_bridge.connect(*w);

    g_autoptr(WebKitSettings) settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Automation keeps the default acceleration policy: with NEVER, WebKitGTK
    // 2.50 never answers a screenshot request (tried under Xvfb), while with
    // the default only the first screenshot after a change may lag a frame,
    // which the tests absorb by polling.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", spec.context, "user-content-manager",
                                           w->content.get(), "settings", settings, "is-controlled-by-automation",
                                           m_automation ? TRUE : FALSE, nullptr));
    webkit_web_view_set_background_color(w->view, &page_background);

    GtkWidget* window = gtk_application_window_new(m_gtk);
    w->gtk = GTK_WINDOW(window);
    gtk_window_set_title(w->gtk, spec.title.c_str());
    gtk_window_set_decorated(w->gtk, spec.decorated);
    // The minimum applies to the document's area, which is the whole window
    // when it has no frame.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.min_width, spec.min_height);
    // The window takes the view's floating reference.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));

    w->normal_width = spec.width;
    w->normal_height = spec.height;
    bool placed = false;
    if (auto saved = m_state_file->get(spec.label)) {
        placed = apply_geometry(w->gtk, *saved, spec.min_width, spec.min_height);
        w->normal_width = std::max(saved->width, spec.min_width);
        w->normal_height = std::max(saved->height, spec.min_height);
        // A window is never restored hidden: it hid because its user closed
        // it to the tray, and a new start is a request to see it.
    } else {
        gtk_window_set_default_size(w->gtk, spec.width, spec.height);
    }
    if (!placed && spec.centre_first_time) gtk_window_set_position(w->gtk, GTK_WIN_POS_CENTER);

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), w);
    g_signal_connect_swapped(window, "hide", G_CALLBACK(+[](Window* self) { self->windows->save_state(self); }), w);
    follow_frame(*w);
    connect_view(w);

    m_windows[spec.label] = std::move(owned);
    if (spec.answers_ahead) BridgeHost::answer_ahead(*w, *spec.answers_ahead);
    webkit_web_view_load_uri(w->view, spec.uri.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(w->gtk);
    return w;
}

void Windows::open_main(const std::optional<std::string>& link) {
    // A link this launcher was started with opens its page at once (its question, if it
    // asks one, waits for a click like any other); one that is no link shows the store with
    // the notice that says so.
    std::string uri = std::string(bridge::app_prefix) + "index.html";
    if (link) {
        const auto route = lib::link_route(*link);
        uri += "#" + (route ? *route : std::string("/store?link=bad"));
    }
    create({std::string(lib::main_window), uri, std::string(config::product_name), main_width, main_height,
            main_min_width, main_min_height,
            /*decorated=*/false,
            /*centre_first_time=*/true, m_contexts.main(),
            // What the first paint needs (the language, the account, the games) comes with the
            // document: asked for over the bridge, it arrived after the web view's first frame,
            // and the next frame comes a long moment later (seen: 200 ms under Xvfb).
            m_app != nullptr ? std::optional(store::dump_compact(lib::first_answers(*m_app))) : std::nullopt});
}

Window* Windows::find(std::string_view label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

void Windows::show_main() {
    Window* w = find(lib::main_window);
    if (w == nullptr) return;
    gtk_widget_show(GTK_WIDGET(w->gtk));
    gtk_window_deiconify(w->gtk);
    gtk_window_present(w->gtk);
}

void Windows::set_icon(GdkPixbuf* icon) {
    gtk_window_set_default_icon(icon);
    for (const auto& [label, w] : m_windows) gtk_window_set_icon(w->gtk, icon);
}

Status Windows::open_player(const std::string& document_path, const std::string& title) {
    auto opened = std::make_shared<std::promise<Status>>();
    auto result = opened->get_future();
    post_to_main([this, request = PlayerRequest{document_path, title, opened}]() mutable {
        open_player_now(std::move(request));
    });
    // The main loop goes on meanwhile: an old game's page reports its time
    // before its window makes way for the new one.
    return result.get();
}

void Windows::open_player_now(PlayerRequest request) {
    Window* old = find(lib::player_window);
    if (old == nullptr) {
        create_player(request);
        return;
    }
    // Asked to close as if by its user. Only the newest game opens after it;
    // a request it overtakes has been answered by the window it asked for.
    if (m_next_player) m_next_player->opened->set_value(ok_status());
    m_next_player = std::move(request);
    close_through_page(old);
}

void Windows::create_player(const PlayerRequest& request) {
    WebKitWebContext* context = m_contexts.player();
    // The player page may not read the settings: it speaks the language its
    // web view reports, which is the one the user chose in the launcher.
    if (m_app != nullptr) {
        const char* languages[] = {m_app->store.settings().lang == "cz" ? "cs" : "en", nullptr};
        webkit_web_context_set_preferred_languages(context, languages);
    }
    Spec spec{std::string(lib::player_window),
              std::string(bridge::app_prefix) + request.document_path,
              request.title,
              player_width,
              player_height,
              player_min_width,
              player_min_height,
              /*decorated=*/true,
              /*centre_first_time=*/false,
              context};
    create(spec);
    request.opened->set_value(ok_status());
}

void Windows::close_through_page(Window* w) {
    if (w->close_deadline != 0) return;
    // A request the page starts while it is being torn down never leaves the
    // web process, so the page is asked first and closes the window itself.
    if (!BridgeHost::send(*w, bridge::close_requested_event, "null")) {
        // Not our document (yet): there is no page to report anything.
        gtk_widget_destroy(GTK_WIDGET(w->gtk));
        return;
    }
    // A page that hangs, or never loaded, must not keep its window open.
    w->close_deadline = g_timeout_add(
        page_close_grace_ms,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Window*>(data);
            self->close_deadline = 0;
            self->page_done = true;
            gtk_widget_destroy(GTK_WIDGET(self->gtk));
            return G_SOURCE_REMOVE;
        },
        w);
}

void Windows::prepare_quit(std::function<void()> then) {
    if (Window* player = find(lib::player_window); player != nullptr && !player->page_done) {
        // destroyed() comes back here once the page has reported.
        m_after_player = std::move(then);
        m_next_player.reset();
        save_state(player);
        close_through_page(player);
        return;
    }
    for (const auto& [label, w] : m_windows) save_state(w.get());
    then();
}

// ---- window events --------------------------------------------------------

bool Windows::close_to_tray() const { return m_app != nullptr && m_app->store.close_to_tray(); }

gboolean Windows::on_delete(GtkWidget*, GdkEvent*, Window* w) {
    Windows* self = w->windows;
    self->save_state(w);
    if (w->label == lib::player_window && !w->page_done) {
        self->close_through_page(w);
        return TRUE;
    }
    if (w->label == lib::main_window && self->close_to_tray()) {
        // Downloads and running games go on; the tray brings the window back.
        gtk_widget_hide(GTK_WIDGET(w->gtk));
        return TRUE;
    }
    return FALSE;
}

void Windows::on_destroy(GtkWidget*, Window* w) { w->windows->destroyed(w); }

void Windows::destroyed(Window* w) {
    if (w->save_timer != 0) g_source_remove(w->save_timer);
    if (w->close_deadline != 0) g_source_remove(w->close_deadline);
    const bool was_player = w->label == lib::player_window;
    // The view is torn down after this handler returns; nothing may reach
    // the record once it is gone.
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->gtk, w);
    m_bridge.disconnect(*w);
    // Erasing the record lets go of our reference to the content manager.
    auto it = m_windows.find(w->label);
    if (it != m_windows.end() && it->second.get() == w) m_windows.erase(it);
    if (was_player && m_after_player) {
        prepare_quit(std::exchange(m_after_player, nullptr));
        return;
    }
    if (was_player && m_next_player) {
        PlayerRequest next = std::move(*m_next_player);
        m_next_player.reset();
        create_player(next);
    }
    // The application holds itself so that it can live in the tray; it ends
    // when its last window is closed (a hidden main window is still open).
    if (m_windows.empty() && m_last_closed) m_last_closed();
}

gboolean Windows::on_configure(GtkWidget*, GdkEvent*, Window* w) {
    if (!w->maximized && !w->fullscreen) {
        gtk_window_get_size(w->gtk, &w->normal_width, &w->normal_height);
        // Read while the window is on screen: once it is unmapped (closing,
        // hiding) GTK answers with where it would place it anew.
        int x = 0, y = 0;
        gtk_window_get_position(w->gtk, &x, &y);
        w->normal_x = x;
        w->normal_y = y;
    }
    w->windows->schedule_save(w);
    return FALSE;
}

gboolean Windows::on_window_state(GtkWidget*, GdkEventWindowState* event, Window* w) {
    w->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    w->windows->schedule_save(w);
    return FALSE;
}

void Windows::schedule_save(Window* w) {
    if (w->save_timer != 0) return;
    w->save_timer = g_timeout_add(
        400,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Window*>(data);
            self->save_timer = 0;
            self->windows->save_state(self);
            return G_SOURCE_REMOVE;
        },
        w);
}

void Windows::save_state(Window* w) {
    m_state_file->put(w->label, capture_geometry(w->gtk, w->normal_width, w->normal_height, w->normal_x, w->normal_y,
                                                 w->maximized, w->fullscreen));
}

}  // namespace quilmor::shell
