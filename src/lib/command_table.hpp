// Builds the launcher's command table from each area's commands.
#pragma once

#include "lib/app.hpp"
#include "lib/commands.hpp"

namespace quilmor::lib {

CommandTable build_command_table(App& app);

// platform, app_quit, settings_get, settings_set, installed_list.
void register_core_commands(CommandTable& table, App& app);

}  // namespace quilmor::lib
