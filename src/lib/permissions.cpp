#include "lib/permissions.hpp"

namespace quilmor::lib {

const std::set<std::string, std::less<>>& own_commands() {
    static const std::set<std::string, std::less<>> set = {
        "api",          "auth_start",    "auth_poll",      "auth_status",    "auth_logout",
        "install",      "install_pause", "install_cancel", "installed_list", "disk_usage",
        "uninstall",    "open_folder",   "launch",         "running",        "open_player",
        "settings_get", "settings_set",  "platform",       "app_quit",
    };
    return set;
}

const std::set<std::string, std::less<>>& shell_commands() {
    static const std::set<std::string, std::less<>> set = {
        "window_minimize",
        "window_toggle_maximize",
        "window_close",
        "window_hide",
        "window_show",
        "window_start_dragging",
        "window_set_fullscreen",
        "window_is_fullscreen",
        "dialog_pick_folder",
        "open_url",
        "app_restart",
        "updater_check",
        "updater_download_and_install",
    };
    return set;
}

namespace {

const std::set<std::string, std::less<>>& player_set() {
    static const std::set<std::string, std::less<>> set = {
        "api", "platform", "window_close", "window_set_fullscreen", "window_is_fullscreen",
    };
    return set;
}

}  // namespace

bool window_may_call(std::string_view window, std::string_view command) {
    if (window == main_window) return own_commands().contains(command) || shell_commands().contains(command);
    if (window == player_window) return player_set().contains(command);
    return false;
}

std::string allow_permission_name(std::string_view command) {
    std::string out = "allow-";
    for (char c : command) out += c == '_' ? '-' : c;
    return out;
}

}  // namespace quilmor::lib
