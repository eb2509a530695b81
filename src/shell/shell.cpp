#include "shell/shell.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>

#include <future>
#include <iostream>

#include "lib/permissions.hpp"
#include "lib/player.hpp"
#include "os/config.hpp"
#include "os/dirs.hpp"
#include "shell/bridge.hpp"
#include "shell/scheme.hpp"

namespace quilmor::shell {

namespace fs = std::filesystem;
using lib::Json;

namespace {

constexpr int main_width = 1280, main_height = 800, main_min_width = 940, main_min_height = 600;
constexpr int player_width = 1280, player_height = 800, player_min_width = 640, player_min_height = 400;
// The document's own background, so that the window never flashes white
// before the first paint.
constexpr GdkRGBA page_background = {11.0 / 255, 11.0 / 255, 20.0 / 255, 1.0};
// How close to the edge of a frameless window a press starts a resize.
constexpr int resize_border = 6;

std::thread::id g_main_thread;

// Runs fn on the main thread: now when already there, else as soon as the
// main loop gets to it. Work posted from one thread runs in the order posted.
void post_to_main(std::function<void()> fn) {
    if (std::this_thread::get_id() == g_main_thread) {
        fn();
        return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs fn on the main thread and waits for its result.
template <class T>
T run_on_main(std::function<T()> fn) {
    if (std::this_thread::get_id() == g_main_thread) return fn();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    post_to_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    return future.get();
}

bool is_web_address(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

// What a frame inside our documents may show: the player page's game, and
// the empty documents a frame starts with.
bool frame_may_show(std::string_view uri) {
    return uri == "about:blank" || uri == "about:srcdoc" || lib::player_url_allowed(uri);
}

std::string self_executable() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

GdkWindowEdge edge_at(GtkWidget* view, double x, double y, bool& found) {
    const int w = gtk_widget_get_allocated_width(view);
    const int h = gtk_widget_get_allocated_height(view);
    const int corner = resize_border * 3;
    const bool left = x < resize_border, right = x >= w - resize_border;
    const bool top = y < resize_border, bottom = y >= h - resize_border;
    const bool near_left = x < corner, near_right = x >= w - corner;
    const bool near_top = y < corner, near_bottom = y >= h - corner;
    found = true;
    if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
    if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
    if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    found = false;
    return GDK_WINDOW_EDGE_NORTH;
}

const char* edge_cursor(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST:
            return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST:
            return "ne-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST:
            return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST:
            return "se-resize";
        case GDK_WINDOW_EDGE_NORTH:
            return "n-resize";
        case GDK_WINDOW_EDGE_SOUTH:
            return "s-resize";
        case GDK_WINDOW_EDGE_WEST:
            return "w-resize";
        default:
            return "e-resize";
    }
}

}  // namespace

struct Shell::WindowSpec {
    std::string label;
    std::string uri;
    std::string title;
    int width, height, min_width, min_height;
    bool decorated;
    bool centre_first_time;
    WebKitWebContext* context;
};

struct Shell::Window {
    struct Press {
        guint button;
        double x_root, y_root;
        guint32 time;
    };

    Shell* shell = nullptr;
    std::string label;
    std::string home;
    GtkWindow* gtk = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    int min_width = 0, min_height = 0;
    int normal_width = 0, normal_height = 0;
    std::optional<int> normal_x, normal_y;
    bool maximized = false;
    bool fullscreen = false;
    bool resize_cursor = false;
    // The last press of a mouse button on the document, until its release.
    // A drag can only start from a press that is still held: a quick click
    // on the title bar must never leave the window following the pointer.
    std::optional<Press> press;
    guint save_timer = 0;
};

void prepare_web_engine() {
    // Pages are painted on the processor unless the user asked otherwise
    // (WEBKIT_SKIA_ENABLE_CPU_RENDERING=0). Our pages are flat 2D: painting
    // them through GL makes each web process compile a shader for every kind
    // of gradient, shadow and blur, which under Mesa's software renderer cost
    // 60 MiB in the web process for the store page alone (./dev bench
    // startup). Layers are still composited with GL, and WebGL in browser
    // games is not affected.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

Shell::Shell(Options options, std::vector<std::string> args)
    : m_options(options), m_args(std::move(args)), m_executable(self_executable()) {}

Shell::~Shell() = default;

Shell::Start Shell::start(int& argc, char**& argv) {
    g_main_thread = std::this_thread::get_id();
    if (!gtk_init_check(&argc, &argv)) return Start::Failed;
    g_set_application_name(std::string(config::product_name).c_str());

    const std::string id(config::app_id);
    // Under automation WebKitWebDriver starts this process and must get this
    // process: a launcher already running (the developer's own) must neither
    // take it over nor be taken over.
    const auto flags = m_options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
    m_gtk_app = gtk_application_new(id.c_str(), flags);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(m_gtk_app), nullptr, &error)) {
        std::cerr << "quilmor: " << (error != nullptr ? error->message : "cannot register") << "\n";
        if (error != nullptr) g_error_free(error);
        return Start::Failed;
    }
    if (g_application_get_is_remote(G_APPLICATION(m_gtk_app))) {
        // Sends "activate" to the running launcher, which shows its window.
        char* args[] = {argv[0], nullptr};
        return g_application_run(G_APPLICATION(m_gtk_app), 1, args) == 0 ? Start::HandedOver : Start::Failed;
    }

    // Without a session bus GLib lets every process be the first; the
    // socket handover then does the bus's job. With a bus (or under
    // automation) the first process holds the socket too, so that a start
    // without a bus still finds it; it never hands over through it, though.
    const bool on_bus = g_application_get_dbus_connection(G_APPLICATION(m_gtk_app)) != nullptr;
    m_instance = std::make_unique<InstanceSocket>(InstanceSocket::default_folder());
    const auto claim = m_instance->claim();
    if (claim == InstanceSocket::Claim::Taken && !on_bus && !m_options.automation) {
        if (m_instance->hand_over(std::chrono::seconds(5))) return Start::HandedOver;
        // The holder did not answer; the data-folder lock decides.
    }
    if (claim == InstanceSocket::Claim::First) m_instance->serve([this] { show_main_window(); });
    return Start::Primary;
}

bool Shell::lock_data(const fs::path& data_dir) {
    m_data_dir = data_dir;
    // A launcher that is restarting lets go within moments.
    return m_data_lock.take(data_dir, std::chrono::seconds(3));
}

void Shell::show_start_error(const std::string& primary, const std::string& secondary) const {
    if (m_options.automation) return;
    if (gtk_init_check(nullptr, nullptr) == FALSE) return;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", primary.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Quilmor can’t start");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// ---- contexts and windows ------------------------------------------------

namespace {

WebKitWebContext* make_context(const fs::path& data, const fs::path& cache, WebKitCacheModel model) {
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, model);
    register_app_scheme(context);
    return context;
}

fs::path cache_root() { return fs::path(g_get_user_cache_dir()) / std::string(config::app_id) / "webview"; }

}  // namespace

WebKitWebContext* Shell::main_context() {
    if (m_main_context != nullptr) return m_main_context;
    // Our document is one page served from memory: no cache worth keeping.
    m_main_context =
        make_context(m_data_dir / "webview" / "main", cache_root() / "main", WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(m_main_context, TRUE);
        g_signal_connect(m_main_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return m_main_context;
}

WebKitWebContext* Shell::player_context() {
    // WebKitWebDriver can drive the windows of one context only, so under
    // automation the player shares the main window's; everywhere else the
    // browser games keep their saves in a website-data folder of their own.
    if (m_options.automation) return main_context();
    if (m_player_context != nullptr) return m_player_context;
    const fs::path data = m_data_dir / "webview" / "player";
    m_player_context = make_context(data, cache_root() / "player", WEBKIT_CACHE_MODEL_WEB_BROWSER);
    WebKitCookieManager* cookies =
        webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(m_player_context));
    webkit_cookie_manager_set_persistent_storage(cookies, (data / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return m_player_context;
}

Shell::Window* Shell::create_window(const WindowSpec& spec) {
    auto owned = std::make_unique<Window>();
    Window* w = owned.get();
    w->shell = this;
    w->label = spec.label;
    w->home = spec.uri;
    w->min_width = spec.min_width;
    w->min_height = spec.min_height;

    w->content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, bridge_handler, bridge_world);
    const std::string allow = std::string(app_prefix) + "*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* relay = webkit_user_script_new_for_world(relay_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                               bridge_world, allow_list, nullptr);
    webkit_user_content_manager_add_script(w->content, relay);
    webkit_user_script_unref(relay);
    g_signal_connect(w->content, "script-message-with-reply-received::quilmor", G_CALLBACK(on_call), w);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Automation keeps the default acceleration policy: with NEVER, WebKitGTK
    // 2.50 never answers a screenshot request (tried under Xvfb), while with
    // the default only the first screenshot after a change may lag a frame,
    // which the tests absorb by polling.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", spec.context, "user-content-manager",
                                           w->content, "settings", settings, "is-controlled-by-automation",
                                           m_options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    webkit_web_view_set_background_color(w->view, &page_background);

    GtkWidget* window = gtk_application_window_new(m_gtk_app);
    w->gtk = GTK_WINDOW(window);
    gtk_window_set_title(w->gtk, spec.title.c_str());
    gtk_window_set_decorated(w->gtk, spec.decorated);
    // The minimum applies to the document's area, which is the whole window
    // when it has no frame.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.min_width, spec.min_height);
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
    g_signal_connect_swapped(window, "hide", G_CALLBACK(+[](Window* self) { self->shell->save_state(self); }), w);
    gtk_widget_add_events(GTK_WIDGET(w->view),
                          GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);
    g_signal_connect(w->view, "button-release-event", G_CALLBACK(on_button_release), w);
    g_signal_connect(w->view, "motion-notify-event", G_CALLBACK(on_motion), w);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), w);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_process_terminated), w);
    if (m_options.automation) g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);

    m_windows[spec.label] = std::move(owned);
    webkit_web_view_load_uri(w->view, spec.uri.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(w->gtk);
    return w;
}

Shell::Window* Shell::find(std::string_view label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

void Shell::show_main_window() {
    Window* w = find(lib::main_window);
    if (w == nullptr) return;
    gtk_widget_show(GTK_WIDGET(w->gtk));
    gtk_window_deiconify(w->gtk);
    gtk_window_present(w->gtk);
}

Status Shell::open_player(const std::string& document_path, const std::string& title) {
    return run_on_main<Status>([&] { return open_player_now(document_path, title); });
}

Status Shell::open_player_now(const std::string& document_path, const std::string& title) {
    if (Window* old = find(lib::player_window)) {
        // Closing the old game must not end the process on the way, when the
        // main window is already gone.
        m_replacing_player = true;
        gtk_widget_destroy(GTK_WIDGET(old->gtk));
        m_replacing_player = false;
    }
    WindowSpec spec{std::string(lib::player_window),
                    std::string(app_prefix) + document_path,
                    title,
                    player_width,
                    player_height,
                    player_min_width,
                    player_min_height,
                    /*decorated=*/true,
                    /*centre_first_time=*/false,
                    player_context()};
    create_window(spec);
    return ok_status();
}

// ---- window events --------------------------------------------------------

bool Shell::close_to_tray() const { return m_app != nullptr && m_app->store.close_to_tray(); }

gboolean Shell::on_delete(GtkWidget*, GdkEvent*, Window* w) {
    Shell* self = w->shell;
    self->save_state(w);
    if (w->label == lib::main_window && self->close_to_tray()) {
        // Downloads and running games go on; the tray brings the window back.
        gtk_widget_hide(GTK_WIDGET(w->gtk));
        return TRUE;
    }
    return FALSE;
}

void Shell::on_destroy(GtkWidget*, Window* w) { w->shell->window_destroyed(w); }

void Shell::window_destroyed(Window* w) {
    if (w->save_timer != 0) g_source_remove(w->save_timer);
    // The view is torn down after this handler returns; nothing may reach
    // the record once it is gone.
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->gtk, w);
    g_signal_handlers_disconnect_by_data(w->content, w);
    g_object_unref(w->content);
    auto it = m_windows.find(w->label);
    if (it != m_windows.end() && it->second.get() == w) m_windows.erase(it);
    // The application holds itself so that it can live in the tray; it ends
    // when its last window is closed (a hidden main window is still open).
    if (m_windows.empty() && !m_replacing_player) quit_now(0);
}

gboolean Shell::on_configure(GtkWidget*, GdkEvent*, Window* w) {
    if (!w->maximized && !w->fullscreen) {
        gtk_window_get_size(w->gtk, &w->normal_width, &w->normal_height);
        // Read while the window is on screen: once it is unmapped (closing,
        // hiding) GTK answers with where it would place it anew.
        int x = 0, y = 0;
        gtk_window_get_position(w->gtk, &x, &y);
        w->normal_x = x;
        w->normal_y = y;
    }
    w->shell->schedule_save(w);
    return FALSE;
}

gboolean Shell::on_window_state(GtkWidget*, GdkEventWindowState* event, Window* w) {
    w->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    w->shell->schedule_save(w);
    return FALSE;
}

void Shell::schedule_save(Window* w) {
    if (w->save_timer != 0) return;
    w->save_timer = g_timeout_add(
        400,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Window*>(data);
            self->save_timer = 0;
            self->shell->save_state(self);
            return G_SOURCE_REMOVE;
        },
        w);
}

void Shell::save_state(Window* w) {
    m_state_file->put(w->label, capture_geometry(w->gtk, w->normal_width, w->normal_height, w->normal_x, w->normal_y,
                                                 w->maximized, w->fullscreen));
}

gboolean Shell::on_button_press(GtkWidget* view, GdkEventButton* event, Window* w) {
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    if (event->button == GDK_BUTTON_PRIMARY && !gtk_window_get_decorated(w->gtk) && !w->maximized && !w->fullscreen) {
        bool found = false;
        const GdkWindowEdge edge = edge_at(view, event->x, event->y, found);
        if (found) {
            gtk_window_begin_resize_drag(w->gtk, edge, static_cast<gint>(event->button),
                                         static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                         event->time);
            return TRUE;
        }
    }
    w->press = Window::Press{event->button, event->x_root, event->y_root, event->time};
    return FALSE;
}

gboolean Shell::on_button_release(GtkWidget*, GdkEventButton*, Window* w) {
    w->press.reset();
    return FALSE;
}

gboolean Shell::on_motion(GtkWidget* view, GdkEventMotion* event, Window* w) {
    // A frameless window has no border for the window manager to grab, so
    // its edges resize it here.
    if (gtk_window_get_decorated(w->gtk) || w->maximized || w->fullscreen || (event->state & GDK_BUTTON1_MASK) != 0) {
        return FALSE;
    }
    bool found = false;
    const GdkWindowEdge edge = edge_at(view, event->x, event->y, found);
    GdkWindow* gdk = gtk_widget_get_window(view);
    if (found) {
        GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), edge_cursor(edge));
        gdk_window_set_cursor(gdk, cursor);
        if (cursor != nullptr) g_object_unref(cursor);
        w->resize_cursor = true;
        return TRUE;
    }
    if (w->resize_cursor) {
        gdk_window_set_cursor(gdk, nullptr);
        w->resize_cursor = false;
    }
    return FALSE;
}

// ---- navigation -----------------------------------------------------------

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 Window* w) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is ever downloaded through a window.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw != nullptr ? raw : "";
    const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (is_app_uri(uri) || (!clicked && frame_may_show(uri))) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    // Everything else stays out of our windows. A link the user followed to
    // the web opens in their browser; nothing opens without a gesture.
    webkit_policy_decision_ignore(decision);
    if (is_web_address(uri) && (clicked || webkit_navigation_action_is_user_gesture(action)) &&
        w->shell->m_app != nullptr) {
        w->shell->m_app->opener.open_url(uri);
    }
    return TRUE;
}

void Shell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, Window* w) {
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED && event != WEBKIT_LOAD_COMMITTED) return;
    // A frame's game page passes the navigation policy; the window itself
    // must only ever show our own document.
    const char* uri = webkit_web_view_get_uri(view);
    if (uri != nullptr && !is_app_uri(uri)) {
        webkit_web_view_stop_loading(view);
        webkit_web_view_load_uri(view, w->home.c_str());
    }
}

gboolean Shell::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, Window*) {
    // Copy and paste in text fields stay; back, reload and the inspector do
    // not belong in an application.
    return webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit) ? FALSE
                                                                                                               : TRUE;
}

void Shell::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, Window* w) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // The document holds no state the back end does not have: load it again.
    webkit_web_view_load_uri(view, w->home.c_str());
}

void Shell::on_view_close(WebKitWebView*, Window* w) { gtk_widget_destroy(GTK_WIDGET(w->gtk)); }

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, Shell* self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::product_name).c_str());
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, Shell* shell) -> WebKitWebView* {
                         Window* main = shell->find(lib::main_window);
                         return main != nullptr ? main->view : nullptr;
                     }),
                     self);
}

// ---- the bridge -----------------------------------------------------------

namespace {

// A message waiting for its answer; answers may come from any thread and are
// delivered on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

void deliver(PendingReply* pending, Answer answer) {
    if (answer.has_id) {
        JSCValue* value = jsc_value_new_string(pending->context, answer.text.c_str());
        webkit_script_message_reply_return_value(pending->reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(pending->reply, answer.text.c_str());
    }
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    delete pending;
}

}  // namespace

gboolean Shell::on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, Window* w) {
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    auto answer = [pending](Answer a) {
        post_to_main([pending, a = std::move(a)]() mutable { deliver(pending, std::move(a)); });
    };
    if (w->shell->m_dispatcher == nullptr) {
        answer({false, "The launcher is still starting"});
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        answer({false, "The call must be JSON text"});
        return TRUE;
    }
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The bytes may carry the string's terminating NUL.
    if (size > 0 && data[size - 1] == '\0') --size;
    const char* uri = webkit_web_view_get_uri(w->view);
    handle_call(*w->shell->m_dispatcher, w->label, uri != nullptr ? uri : "", std::string_view(data, size),
                std::move(answer));
    g_bytes_unref(bytes);
    return TRUE;
}

void Shell::emit(std::string_view event, const std::string& payload_json) {
    post_to_main([this, script = event_script(event, payload_json)] { broadcast(script); });
}

void Shell::broadcast(const std::string& script) {
    for (const auto& [label, w] : m_windows) {
        const char* uri = webkit_web_view_get_uri(w->view);
        if (uri == nullptr || !is_app_uri(uri)) continue;
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), bridge_world,
                                            nullptr, nullptr, nullptr, nullptr);
    }
}

// ---- application control --------------------------------------------------

void Shell::quit(int exit_code) {
    post_to_main([this, exit_code] { quit_now(exit_code); });
}

void Shell::quit_now(int exit_code) {
    m_exit_code = exit_code;
    for (const auto& [label, w] : m_windows) save_state(w.get());
    g_application_quit(G_APPLICATION(m_gtk_app));
}

Status Shell::restart() {
    return run_on_main<Status>([this] { return restart_now(); });
}

Status Shell::restart_now() {
    if (m_executable.empty()) return fail("Couldn’t restart Quilmor: its program file cannot be found");
    // The new process must find no running launcher to hand over to, and a
    // free data folder: let go of the bus name, the socket and the lock first.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(m_gtk_app))) {
        GVariant* result =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "ReleaseName", g_variant_new("(s)", std::string(config::app_id).c_str()),
                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (result != nullptr) g_variant_unref(result);
    }
    if (m_instance) m_instance->release();
    m_data_lock.release();

    std::vector<char*> argv;
    argv.push_back(m_executable.data());
    for (auto& a : m_args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    // An exec of this process would leave its web processes behind as zombies;
    // a fresh process and a clean exit do not.
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        m_data_lock.take(m_data_dir, std::chrono::milliseconds(0));
        if (m_instance && m_instance->claim() == InstanceSocket::Claim::First) {
            m_instance->serve([this] { show_main_window(); });
        }
        return fail("Couldn’t restart Quilmor: " + message);
    }
    quit_now(0);
    return ok_status();
}

// ---- commands -------------------------------------------------------------

Result<Json> Shell::pick_folder(const Json& start_dir) {
    struct Picked {
        std::promise<Json> promise;
    };
    auto picked = std::make_shared<Picked>();
    auto future = picked->promise.get_future();
    post_to_main([this, picked, start = start_dir.is_string() ? start_dir.get<std::string>() : std::string()] {
        Window* main = find(lib::main_window);
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new("Choose a folder", main != nullptr ? main->gtk : nullptr,
                                        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
        auto* holder = new std::shared_ptr<Picked>(picked);
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, std::shared_ptr<Picked>* p) {
                Json result = nullptr;
                if (response == GTK_RESPONSE_ACCEPT) {
                    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                        result = std::string(name);
                        g_free(name);
                    }
                }
                (*p)->promise.set_value(std::move(result));
                g_object_unref(d);
            }),
            holder, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Picked>*>(data); },
            G_CONNECT_DEFAULT);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    return future.get();
}

void Shell::register_commands(lib::CommandTable& table, lib::App& app) {
    using lib::ArgKind;
    using lib::Args;
    using lib::CallContext;
    using lib::Callers;
    using lib::Runs;
    auto in_window = [this](void (*act)(Window*)) {
        return [this, act](const Args&, const CallContext& call) -> Result<Json> {
            Window* w = find(call.window);
            if (w == nullptr) return fail("This window is gone");
            act(w);
            return Json(nullptr);
        };
    };
    table.add({"window_minimize", Runs::Sync, {}, in_window([](Window* w) { gtk_window_iconify(w->gtk); })});
    table.add({"window_toggle_maximize", Runs::Sync, {}, in_window([](Window* w) {
                   if (w->maximized) {
                       gtk_window_unmaximize(w->gtk);
                   } else {
                       gtk_window_maximize(w->gtk);
                   }
               })});
    // The same as the user closing the window: the main window may go to the tray.
    table.add({"window_close",
               Runs::Sync,
               {},
               in_window([](Window* w) { gtk_window_close(w->gtk); }),
               Callers::MainAndPlayerWindows});
    table.add({"window_hide", Runs::Sync, {}, in_window([](Window* w) { gtk_widget_hide(GTK_WIDGET(w->gtk)); })});
    table.add({"window_show", Runs::Sync, {}, in_window([](Window* w) {
                   gtk_widget_show(GTK_WIDGET(w->gtk));
                   gtk_window_deiconify(w->gtk);
                   gtk_window_present(w->gtk);
               })});
    table.add({"window_start_dragging", Runs::Sync, {}, in_window([](Window* w) {
                   if (w->press && w->press->button == GDK_BUTTON_PRIMARY) {
                       gtk_window_begin_move_drag(w->gtk, static_cast<gint>(w->press->button),
                                                  static_cast<gint>(w->press->x_root),
                                                  static_cast<gint>(w->press->y_root), w->press->time);
                   }
                   w->press.reset();
               })});
    table.add({"window_set_fullscreen",
               Runs::Sync,
               {{"fullscreen", ArgKind::Bool}},
               [this](const Args& args, const CallContext& call) -> Result<Json> {
                   Window* w = find(call.window);
                   if (w == nullptr) return fail("This window is gone");
                   if (args["fullscreen"].get<bool>()) {
                       gtk_window_fullscreen(w->gtk);
                   } else {
                       gtk_window_unfullscreen(w->gtk);
                   }
                   return Json(nullptr);
               },
               Callers::MainAndPlayerWindows});
    table.add({"window_is_fullscreen",
               Runs::Sync,
               {},
               [this](const Args&, const CallContext& call) -> Result<Json> {
                   Window* w = find(call.window);
                   if (w == nullptr) return fail("This window is gone");
                   return Json(w->fullscreen);
               },
               Callers::MainAndPlayerWindows});
    // Waits for the user's choice on a worker thread; the dialog itself runs
    // on the main loop, which keeps serving everything else meanwhile.
    table.add({"dialog_pick_folder",
               Runs::Async,
               {{"startDir", ArgKind::OptionalText}},
               [this](const Args& args, const CallContext&) { return pick_folder(args["startDir"]); }});
    table.add({"open_url",
               Runs::Async,
               {{"url", ArgKind::Text}},
               [&app](const Args& args, const CallContext&) -> Result<Json> {
                   const std::string url = args["url"].get<std::string>();
                   GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
                   const bool web = parsed != nullptr &&
                                    (g_strcmp0(g_uri_get_scheme(parsed), "http") == 0 ||
                                     g_strcmp0(g_uri_get_scheme(parsed), "https") == 0) &&
                                    g_uri_get_host(parsed) != nullptr && *g_uri_get_host(parsed) != '\0';
                   if (parsed != nullptr) g_uri_unref(parsed);
                   if (!web) return fail("Only web addresses (http or https) can be opened");
                   if (!app.opener.open_url(url)) return fail("Couldn’t open " + url);
                   return Json(nullptr);
               }});
    table.add({"app_restart", Runs::Sync, {}, [this](const Args&, const CallContext&) -> Result<Json> {
                   auto status = restart();
                   if (!status) return fail(status.error());
                   return Json(nullptr);
               }});
}

// ---- running --------------------------------------------------------------

void Shell::create_tray() {
    std::string folder;
    if (GBytes* icon = window_icon_png()) {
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
        GInputStream* stream = g_memory_input_stream_new_from_bytes(icon);
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
            gtk_window_set_default_icon(pixbuf);
            for (const auto& [label, w] : m_windows) gtk_window_set_icon(w->gtk, pixbuf);
            g_object_unref(pixbuf);
        }
        g_object_unref(stream);
        g_bytes_unref(icon);
    }
    m_tray = std::make_unique<Tray>([this] { show_main_window(); }, [this] { quit_now(0); });
    m_tray->create(folder);
}

int Shell::run(lib::App& app, const lib::Dispatcher& dispatcher) {
    m_app = &app;
    m_dispatcher = &dispatcher;
    m_state_file = std::make_unique<WindowStateFile>(
        os::config_dir() ? std::optional<fs::path>(*os::config_dir() / ".window-state.json") : std::nullopt);
    g_signal_connect_swapped(
        m_gtk_app, "activate", G_CALLBACK(+[](Shell* self) {
            if (self->m_started) {
                // A second start handed over to us.
                self->show_main_window();
                return;
            }
            self->m_started = true;
            self->create_window({std::string(lib::main_window), std::string(app_prefix) + "index.html",
                                 std::string(config::product_name), main_width, main_height, main_min_width,
                                 main_min_height,
                                 /*decorated=*/false,
                                 /*centre_first_time=*/true, self->main_context()});
            // The tray waits until the window is up: it
            // talks to the bus and the window should not.
            g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer data) -> gboolean {
                    static_cast<Shell*>(data)->create_tray();
                    return G_SOURCE_REMOVE;
                },
                self, nullptr);
        }),
        this);
    // Ended from outside (a logout, a service manager): leave as from the tray.
    for (int signal : {SIGINT, SIGTERM}) {
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                static_cast<Shell*>(data)->quit_now(0);
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    // Closing the last window does not end a launcher that lives in the tray;
    // window_destroyed() decides when it ends.
    g_application_hold(G_APPLICATION(m_gtk_app));
    std::string argv0 = m_executable.empty() ? std::string("quilmor") : m_executable;
    char* argv[] = {argv0.data(), nullptr};
    const int status = g_application_run(G_APPLICATION(m_gtk_app), 1, argv);
    return status != 0 ? status : m_exit_code;
}

}  // namespace quilmor::shell
