// The window shell: the front end's implementation of the back end's event
// sink, application control and window controller. It owns its pieces and
// wires them, and does nothing else itself:
//   Application   the application's life: start, data lock, tray, instance
//                 socket, main loop, quit and restart (application.hpp)
//   Windows       the main and player windows (windows.hpp)
//   WebContexts   the web engine's contexts (web_context.hpp)
//   BridgeHost    messages in, answers and events out (bridge_host.hpp)
// and registers the window commands (shell_commands.hpp).
//
// Threads: everything here runs on the main thread, except emit(), quit() and
// restart(), which may be called from any thread and hop to the main thread
// themselves (main_thread.hpp), and open_player(), which is called from a
// worker and waits there while an old player window closes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/commands.hpp"
#include "lib/dispatcher.hpp"
#include "os/data_lock.hpp"
#include "os/events.hpp"
#include "shell/application.hpp"
#include "shell/bridge_host.hpp"
#include "shell/web_context.hpp"
#include "shell/windows.hpp"

namespace quilmor::shell {

class Shell final : public os::EventSink, public lib::AppControl, public lib::WindowController {
  public:
    // `args` are the process's arguments, kept for a restart.
    Shell(Options options, std::vector<std::string> args);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    using Start = Application::Start;
    // Initialises GTK and settles which process runs the launcher of
    // `data_dir`. Call once, before anything else.
    Start start(int& argc, char**& argv, const std::filesystem::path& data_dir);

    // The commands a command line may run through this launcher: the back
    // end's, not the window's own (a command line has no window to move).
    void set_forwarded_commands(std::vector<std::string> names);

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
    // Each knows only those declared before it; the contexts reach the main
    // window's view through the function the constructor gives them.
    WebContexts m_contexts;
    BridgeHost m_bridge;
    Windows m_windows;
    Application m_application;
};

}  // namespace quilmor::shell
