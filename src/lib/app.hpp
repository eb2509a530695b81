// App: the shared state and the shell's services that commands reach. Built
// once at start-up by whichever front end runs (the window shell or the
// command line) and alive until the process ends.
#pragma once

#include <memory>

#include "lib/task_runtime.hpp"
#include "os/events.hpp"
#include "store/store.hpp"

namespace quilmor::lib {

// Ends or restarts the application; implemented by the front end.
class AppControl {
  public:
    virtual ~AppControl() = default;
    // Ends the process with this exit code (the reply may not be delivered).
    virtual void quit(int exit_code) = 0;
};

struct App {
    store::Store& store;
    TaskRuntime& runtime;
    os::EventSink& events;
    os::Opener& opener;
    AppControl& control;
};

}  // namespace quilmor::lib
