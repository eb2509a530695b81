/*
 * Pins, name by name, which commands each window may call once the back end's and the shell's
 * commands share one table. The test builds that table from a sandboxed app and a shell, then asks
 * commands_for_window about two known windows and one unknown one.
 */
#include <gtest/gtest.h>

#include "lib/command_table.hpp"
#include "lib/permissions.hpp"
#include "shell/shell.hpp"
#include "support/test_app.hpp"

using namespace quilmor;

// Everything each window may call in the launcher as it runs: the back end's
// table with the shell's commands added, as main() builds it. A command added,
// renamed or opened to the player window (which hosts third-party games)
// changes this list on purpose, never by accident.
TEST(WindowPermissions, EachWindowsFullCommandListIsPinned) {
    // Declared first and so destroyed last: the shell and the table below are both given its app
    // and must not outlive it.
    test::TestApp t;
    shell::Shell window_shell(shell::Options{}, {});
    // A table of its own, apart from the one t built for its dispatcher, so the shell's commands
    // are added to this copy alone.
    lib::CommandTable table = lib::build_command_table(*t.app);
    // Must come before the lists are taken; without it the shell's commands would be absent from
    // them.
    window_shell.register_commands(table, *t.app);

    // The whole vectors are compared, so order and count matter as well as the names. The list is
    // alphabetical: a new command "pause_all" would go between "open_url" and "platform". EXPECT
    // rather than ASSERT lets the other windows be checked even when this list differs.
    EXPECT_EQ(lib::commands_for_window(table, "main"), (std::vector<std::string>{
                                                           "api",
                                                           "app_quit",
                                                           "app_restart",
                                                           "auth_logout",
                                                           "auth_poll",
                                                           "auth_start",
                                                           "auth_status",
                                                           "dialog_pick_file",
                                                           "dialog_pick_folder",
                                                           "disk_usage",
                                                           "install",
                                                           "install_cancel",
                                                           "install_pause",
                                                           "installed_list",
                                                           "launch",
                                                           "open_folder",
                                                           "open_player",
                                                           "open_url",
                                                           "platform",
                                                           "repair_files",
                                                           "running",
                                                           "settings_get",
                                                           "settings_set",
                                                           "stop",
                                                           "uninstall",
                                                           "updater_check",
                                                           "updater_download_and_install",
                                                           "user_files",
                                                           "verify_files",
                                                           "window_close",
                                                           "window_hide",
                                                           "window_is_fullscreen",
                                                           "window_minimize",
                                                           "window_set_fullscreen",
                                                           "window_show",
                                                           "window_start_dragging",
                                                           "window_toggle_maximize",
                                                           "wine_runner",
                                                       }));
    // Each of these five is also open to the main window. Commands that change the installation or
    // settings, such as "install", "uninstall" and "settings_set", must stay out of this list.
    EXPECT_EQ(
        lib::commands_for_window(table, "player"),
        (std::vector<std::string>{"api", "platform", "window_close", "window_is_fullscreen", "window_set_fullscreen"}));
    // A window name the table does not know gets nothing, not some default set, so a new window
    // has no commands until they are opened to it.
    EXPECT_TRUE(lib::commands_for_window(table, "elsewhere").empty());
}
