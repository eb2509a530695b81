// Builds the launcher's command table from each area's commands.
#pragma once

#include "lib/app.hpp"
#include "lib/commands.hpp"

namespace quilmor::lib {

CommandTable build_command_table(App& app);

// platform, app_quit, settings_get, settings_set, installed_list.
void register_core_commands(CommandTable& table, App& app);

// What the main window's document reads before its first paint, answered now on
// the calling thread: each member is named after a command and holds exactly
// what that command answers (platform, settings_get, installed_list,
// auth_status). The window hands them to its document with the document itself,
// so that the first frame is drawn from them without a round trip.
Json first_answers(App& app);

// install, install_pause, install_cancel (lib/install_commands.cpp).
void register_install_commands(CommandTable& table, App& app);

// api, auth_start, auth_poll, auth_status, auth_logout (lib/service_commands.cpp).
void register_service_commands(CommandTable& table, App& app);

// updater_check, updater_download_and_install (lib/updater.cpp).
void register_updater_commands(CommandTable& table, App& app);

}  // namespace quilmor::lib
