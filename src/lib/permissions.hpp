// Which window may call which command. The main window may call every
// launcher command and the shell's window, dialog, opener, restart and
// updater commands; the player window, which hosts third-party games, gets
// only what a game page needs.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace quilmor::lib {

inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view player_window = "player";

// The launcher's own commands.
const std::set<std::string, std::less<>>& own_commands();
// The shell's commands (window operations, dialogs, opener, restart, updater).
const std::set<std::string, std::less<>>& shell_commands();

// True when the window with this label may call the command. Unknown labels may call nothing.
bool window_may_call(std::string_view window, std::string_view command);

// "allow-settings-get" for "settings_get".
std::string allow_permission_name(std::string_view command);

}  // namespace quilmor::lib
