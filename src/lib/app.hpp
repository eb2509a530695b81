// App: the shared state and the shell's services that commands reach. Built
// once at start-up by whichever front end runs (the window shell or the
// command line) and alive until the process ends. Areas that own shared state
// of their own (install jobs, running games) add it here as members.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "install/jobs.hpp"
#include "lib/running.hpp"
#include "lib/task_runtime.hpp"
#include "os/events.hpp"
#include "os/result.hpp"
#include "store/store.hpp"

namespace quilmor::lib {

// Ends or restarts the application; implemented by the front end.
class AppControl {
  public:
    virtual ~AppControl() = default;
    // Ends the process with this exit code (the reply may not be delivered).
    virtual void quit(int exit_code) = 0;
    // Starts a new launcher process and ends this one. Returns only on failure.
    virtual Status restart() { return fail("Restarting is not available here"); }
};

// Opens windows on request of the back end; implemented by the window shell.
class WindowController {
  public:
    virtual ~WindowController() = default;
    // Closes an open player window, then opens a new one showing our own
    // document at `document_path` (relative to the document's root, e.g.
    // "index.html#/player?slug=..."). Called from a worker thread; waits for
    // the window to exist. Returns the shell's error text on failure.
    virtual Status open_player(const std::string& document_path, const std::string& title) = 0;
};

// For front ends without windows.
class NoWindows final : public WindowController {
  public:
    Status open_player(const std::string&, const std::string&) override { return fail("No window can be opened here"); }
};

// Whether a playtime report run is under way, and whether another was asked
// for meanwhile (lib/playtime.cpp).
struct PlaytimeSyncState {
    std::mutex lock;
    std::condition_variable idle;
    bool running = false;
    bool again = false;
};

class App {
  public:
    App(store::Store& store, TaskRuntime& runtime, os::EventSink& events, os::Opener& opener, AppControl& control,
        WindowController& windows)
        : store(store), runtime(runtime), events(events), opener(opener), control(control), windows(windows) {}

    store::Store& store;
    TaskRuntime& runtime;
    os::EventSink& events;
    os::Opener& opener;
    AppControl& control;
    WindowController& windows;

    // Games started by the launcher and still running.
    Running running;
    // Install jobs in progress, by slug.
    install::Jobs jobs;
    // The chain of playtime report runs.
    PlaytimeSyncState playtime_sync;
};

}  // namespace quilmor::lib
