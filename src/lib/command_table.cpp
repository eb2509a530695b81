/*
 * Passes one table through each area's registration function in turn; a name registered twice
 * keeps the command from the later call.
 */
#include "lib/command_table.hpp"

#include "lib/games.hpp"

namespace quilmor::lib {

CommandTable build_command_table(App& app) {
    CommandTable table;
    register_core_commands(table, app);
    register_install_commands(table, app);
    register_updater_commands(table, app);
    register_service_commands(table, app);
    register_game_commands(table, app);
    register_launch_command(table, app);
    return table;
}

}  // namespace quilmor::lib
