// Which window may call which command, read off the command table: each
// command declares its callers where it is declared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/commands.hpp"

namespace quilmor::lib {

// True for the labels of the windows the launcher opens.
bool is_known_window(std::string_view window);

// True when the window with this label may call the command. Unknown labels may call nothing.
bool window_may_call(const Command& command, std::string_view window);

// The names of every command in the table the window may call, sorted.
std::vector<std::string> commands_for_window(const CommandTable& table, std::string_view window);

// "allow-settings-get" for "settings_get".
std::string allow_permission_name(std::string_view command);

}  // namespace quilmor::lib
