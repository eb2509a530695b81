/*
 * Decides what a window may call by matching its label against two known ones and then the
 * command's declared callers; the list for a window is the table's names filtered by that same
 * test.
 */
#include "lib/permissions.hpp"

namespace quilmor::lib {

bool is_known_window(std::string_view window) { return window == main_window || window == player_window; }

bool window_may_call(const Command& command, std::string_view window) {
    if (window == main_window) return true;
    if (window == player_window) return command.callers == Callers::MainAndPlayerWindows;
    return false;
}

std::vector<std::string> commands_for_window(const CommandTable& table, std::string_view window) {
    std::vector<std::string> out;
    for (const auto& name : table.names()) {
        // The name comes from the table itself, so the result of find is dereferenced unchecked.
        if (window_may_call(*table.find(name), window)) out.push_back(name);
    }
    return out;
}

std::string allow_permission_name(std::string_view command) {
    std::string out = "allow-";
    for (char c : command) out += c == '_' ? '-' : c;
    return out;
}

}  // namespace quilmor::lib
