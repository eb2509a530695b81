// The shell's own commands: window operations, the folder and file pickers,
// the opener and restart, registered in the launcher's command table. They
// keep nothing of their own: each finds its window when it runs. The window
// operations run on the main thread; the pickers wait on a worker while their
// dialog runs on the main loop.
#pragma once

#include "lib/app.hpp"
#include "lib/commands.hpp"
#include "shell/windows.hpp"

namespace quilmor::shell {

// `control` restarts the launcher (app_restart).
void register_window_commands(lib::CommandTable& table, lib::App& app, Windows& windows, lib::AppControl& control);

}  // namespace quilmor::shell
