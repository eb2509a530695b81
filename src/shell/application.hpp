// The application's life: which process runs the launcher of a data folder
// (the instance socket, the session bus's name, a link handed over), the data
// folder's lock, the GTK application and its main loop, the tray, and how it
// ends (quit, restart, the signals that end it from outside). Owns the GTK
// application, the instance socket, the lock and the tray. Main thread,
// except quit() and restart(), which any thread may call.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatcher.hpp"
#include "os/data_lock.hpp"
#include "shell/bridge_host.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/single_instance.hpp"
#include "shell/tray.hpp"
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

class Application {
  public:
    // `args` are the process's arguments, kept for a restart.
    Application(Options options, std::vector<std::string> args, Windows& windows, BridgeHost& bridge);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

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

    // The commands a command line may run through this launcher.
    void set_forwarded_commands(std::vector<std::string> names) { m_forwarded = {names.begin(), names.end()}; }

    // Takes the data folder's lock (the command line takes the same one).
    // None when taken; otherwise why not.
    std::optional<os::DataLock::Refused> lock_data(const std::filesystem::path& data_dir);

    // Tells the user why the launcher cannot start, in a message dialog, and
    // waits until it is closed. Nothing is shown without a display or under
    // automation.
    void show_start_error(const std::string& primary, const std::string& secondary) const;

    // Opens the main window and runs until the application ends. Returns the
    // exit code.
    int run(lib::App& app, const lib::Dispatcher& dispatcher);

    void quit(int exit_code);
    Status restart();

  private:
    void quit_now(int exit_code);
    Status restart_now();
    void quit_on_exit_signals();
    void serve_instance();
    void open_link(const std::string& url);
    void create_tray();

    Options m_options;
    std::vector<std::string> m_args;
    std::string m_executable;
    Windows& m_windows;
    BridgeHost& m_bridge;
    GObjectPtr<GtkApplication> m_gtk_app;
    bool m_started = false;
    int m_exit_code = 0;
    const lib::Dispatcher* m_dispatcher = nullptr;
    std::filesystem::path m_data_dir;
    os::DataLock m_data_lock;
    std::unique_ptr<InstanceSocket> m_instance;
    std::set<std::string, std::less<>> m_forwarded;
    // Set once run() has the dispatcher (and m_forwarded is final): from then
    // on the socket's thread may run the calls that need no main loop.
    std::atomic<bool> m_takes_commands{false};
    std::unique_ptr<Tray> m_tray;
};

}  // namespace quilmor::shell
