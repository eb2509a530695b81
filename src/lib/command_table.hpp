// Builds the launcher's command table from each area's commands.
#pragma once

#include "lib/app.hpp"
#include "lib/commands.hpp"

namespace quilmor::lib {

CommandTable build_command_table(App& app);

// platform, app_quit, settings_get, settings_set, installed_list.
void register_core_commands(CommandTable& table, App& app);

// install, install_pause, install_cancel (lib/install_commands.cpp).
void register_install_commands(CommandTable& table, App& app);

// api, auth_start, auth_poll, auth_status, auth_logout (lib/service_commands.cpp).
void register_service_commands(CommandTable& table, App& app);

// updater_check, updater_download_and_install (lib/updater.cpp).
void register_updater_commands(CommandTable& table, App& app);

}  // namespace quilmor::lib
