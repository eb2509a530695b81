// The window shell: the GTK application, its windows (main and player), the
// bridge between their documents and the dispatcher, the tray, the
// single-instance handover and the window commands. It is the front end's
// implementation of the back end's event sink, application control and
// window controller.
//
// Threads: everything here runs on the main thread, except emit(), quit() and
// restart(), which may be called from any thread and hop to the main thread
// themselves (main_thread.hpp), and open_player(), which is called from a
// worker and waits there while an old player window closes.
//
// Its pieces live in a file each: shell.cpp (start, data lock, tray, main
// loop), app_control.cpp (quit, restart, exit signals), web_context.cpp,
// windows.cpp (windows and their saved state), window_frame.cpp (resizing a
// frameless window), view_signals.cpp (navigation and the views' other
// signals), bridge_host.cpp (messages in, answers and events out) and
// shell_commands.cpp (the window commands).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/window_state.hpp"
#include "lib/app.hpp"
#include "lib/commands.hpp"
#include "lib/dispatcher.hpp"
#include "os/data_lock.hpp"
#include "os/events.hpp"
#include "shell/bridge_host.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/single_instance.hpp"
#include "shell/tray.hpp"
#include "shell/web_context.hpp"
#include "shell/windows.hpp"

namespace quilmor::shell {

struct Options {
    // The one test-only path: lets WebKitWebDriver drive the windows (see
    // the constructor of the main view for what changes).
    bool automation = false;
    // A quilmor:// link this start was given: handed to the running launcher
    // of the data folder, or opened by this one once its window is up.
    std::optional<std::string> link;
};

class Shell final : public os::EventSink, public lib::AppControl, public lib::WindowController {
  public:
    // `args` are the process's arguments, kept for a restart.
    Shell(Options options, std::vector<std::string> args);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    enum class Start {
        Primary,     // this process runs the launcher
        HandedOver,  // a running launcher was asked to show itself; end quietly
        Failed,      // no display or no application: "error while running Quilmor"
        // Given a link, the running launcher could not take it: said on
        // standard error, never in a dialog, as a script or a browser waits.
        NotHandedOver,
    };
    // Initialises GTK and settles which process runs the launcher of
    // `data_dir`. Call once, before anything else.
    Start start(int& argc, char**& argv, const std::filesystem::path& data_dir);

    // The commands a command line may run through this launcher: the back
    // end's, not the window's own (a command line has no window to move).
    void set_forwarded_commands(std::vector<std::string> names) { m_forwarded = {names.begin(), names.end()}; }

    // Takes the data folder's lock (the command line takes the same one).
    // None when taken; otherwise why not.
    std::optional<os::DataLock::Refused> lock_data(const std::filesystem::path& data_dir);

    // Tells the user why the launcher cannot start, in a message dialog, and
    // waits until it is closed: started from the desktop, nobody reads
    // standard error. Nothing is shown without a display or under automation.
    void show_start_error(const std::string& primary, const std::string& secondary) const;

    // The window, dialog, opener and restart commands.
    void register_commands(lib::CommandTable& table, lib::App& app);

    // Opens the main window and runs until the application ends. Returns the
    // exit code.
    int run(lib::App& app, const lib::Dispatcher& dispatcher);

    void emit(std::string_view event, const std::string& payload_json) override;
    void quit(int exit_code) override;
    Status restart() override;
    Status open_player(const std::string& document_path, const std::string& title) override;

    // Shows, un-minimises and focuses the main window, if it still exists.
    void show_main_window();

  private:
    Status restart_now();
    void quit_now(int exit_code);
    void quit_on_exit_signals();
    void serve_instance();
    void open_link(const std::string& url);
    void create_tray();
    enum class PickWhat { Folder, File };
    Result<lib::Json> pick_path(const lib::Json& start_dir, PickWhat what);

    Options m_options;
    std::vector<std::string> m_args;
    std::string m_executable;
    GObjectPtr<GtkApplication> m_gtk_app;
    bool m_started = false;
    int m_exit_code = 0;
    lib::App* m_app = nullptr;
    const lib::Dispatcher* m_dispatcher = nullptr;
    std::filesystem::path m_data_dir;
    os::DataLock m_data_lock;
    std::unique_ptr<InstanceSocket> m_instance;
    std::set<std::string, std::less<>> m_forwarded;
    std::unique_ptr<Tray> m_tray;
    WebContexts m_contexts;
    BridgeHost m_bridge;
    Windows m_windows;
};

}  // namespace quilmor::shell
