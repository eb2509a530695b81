// The windows: the main window and a browser game's player window, their
// saved size and state, the frame a frameless window lacks
// (window_frame.hpp), what their views ask of us (view_signals.cpp), and the
// order in which they close when a new game replaces the old one or the
// launcher quits. Owns the window records, the window-state file and the
// player window asked for next. Main thread, except open_player(), which a
// worker calls and which waits there.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/window_state.hpp"
#include "lib/app.hpp"
#include "shell/bridge_host.hpp"
#include "shell/shell_window.hpp"
#include "shell/web_context.hpp"

namespace quilmor::shell {

class Windows {
  public:
    Windows(bool automation, WebContexts& contexts, BridgeHost& bridge)
        : m_automation(automation), m_contexts(contexts), m_bridge(bridge) {}
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    // Called once, when the application runs: windows belong to `gtk`, `app`
    // gives the settings and the opener, and `last_closed` runs when the
    // last window is gone (a hidden main window is still open).
    void start(GtkApplication* gtk, lib::App& app, std::function<void()> last_closed);

    // Opens the main window, on the page of `link` when given one.
    void open_main(const std::optional<std::string>& link);
    // Shows, un-minimises and focuses the main window, if it still exists.
    void show_main();
    Window* find(std::string_view label) const;
    // Called from a worker: opens the player window once an old one has
    // reported its time played and gone, and waits for that.
    Status open_player(const std::string& document_path, const std::string& title);
    // Every window shows `icon`, and so does every window made later.
    void set_icon(GdkPixbuf* icon);

    // What a quit does before the application ends: a browser game's page
    // reports the time played before its window goes (at the latest after
    // the page's grace), then every window's state is saved and `then` runs.
    // A quit asked for again meanwhile replaces `then`.
    void prepare_quit(std::function<void()> then);

  private:
    struct Spec;
    // A player window asked for, and the caller waiting for it to open.
    struct PlayerRequest {
        std::string document_path;
        std::string title;
        std::shared_ptr<std::promise<Status>> opened;
    };

    Window* create(const Spec& spec);
    void open_player_now(PlayerRequest request);
    void create_player(const PlayerRequest& request);
    void close_through_page(Window* w);
    void save_state(Window* w);
    void schedule_save(Window* w);
    void destroyed(Window* w);
    bool close_to_tray() const;

    // The windows' signals (windows.cpp).
    static gboolean on_delete(GtkWidget*, GdkEvent*, Window* w);
    static void on_destroy(GtkWidget*, Window* w);
    static gboolean on_configure(GtkWidget*, GdkEvent*, Window* w);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, Window* w);
    // The views' signals (view_signals.cpp).
    void connect_view(Window* w);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, Window* w);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, Window* w);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, Window*);
    static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, Window* w);
    static void on_view_close(WebKitWebView*, Window* w);

    bool m_automation;
    WebContexts& m_contexts;
    BridgeHost& m_bridge;
    GtkApplication* m_gtk = nullptr;
    lib::App* m_app = nullptr;
    std::function<void()> m_last_closed;
    std::unique_ptr<bridge::WindowStateFile> m_state_file;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
    // The player window that opens once the old one has reported and gone.
    std::optional<PlayerRequest> m_next_player;
    // Set while a quit waits for the player page to report the time played:
    // what the quit does once the player window is gone.
    std::function<void()> m_after_player;
};

}  // namespace quilmor::shell
