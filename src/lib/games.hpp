// Playing and removing installed games: launch, running, uninstall,
// open_folder, disk_usage, and the browser-game command open_player.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "lib/app.hpp"
#include "lib/commands.hpp"

namespace quilmor::lib {

// running, uninstall, open_folder, disk_usage, open_player.
void register_game_commands(CommandTable& table, App& app);
// launch, stop.
void register_launch_command(CommandTable& table, App& app);

// Starts the installed game; returns once its process exists and its
// watcher thread runs. Errors are the user's texts.
Status launch_game(App& app, const std::string& slug);

// Asks the game to end (SIGTERM to its process group); when it has not ended
// after `stop_grace`, ends the Windows game's prefix (wineserver -k) and
// kills the group. Returns once it is done; "Not running" when it is not.
inline constexpr std::chrono::seconds stop_grace{5};
Status stop_game(App& app, const std::string& slug);

// Seconds between two readings of a clock that stands still while the
// computer sleeps, so a game left open over a suspended night is not
// counted as a night of play.
uint64_t session_seconds(int64_t start_ns, int64_t end_ns);
int64_t session_clock_ns();

}  // namespace quilmor::lib
