// Windows builds run through a Wine runner found on this machine: the one the
// user picked in the settings, else `wine` on PATH. Nothing is downloaded.
// Each game has a Wine prefix of its own in the data folder
// (prefixes/SLUG), made at its first launch and never touched by updates,
// checks or repairs: the game's saves under AppData live there.
// Every function may be called from any thread; none holds a lock while a
// process runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "install/context.hpp"
#include "os/process.hpp"
#include "os/result.hpp"
#include "store/settings.hpp"

namespace quilmor::lib {

inline constexpr std::string_view windows_platform = "WINDOWS";

// The runner Windows builds start with now: the settings' pick when there is
// one (whether or not it can run: the user is told why it cannot when a game
// starts), else `wine` found on PATH; none when neither.
std::optional<std::filesystem::path> current_runner(const store::Settings& settings);

// What `runner --version` prints on its first line ("wine-8.0 (Debian
// 8.0~repack-4)"), or the reason it could not be asked. At most 10 s.
Result<std::string> runner_version(const std::filesystem::path& runner);

// A Proton-style runner (a program named "proton") takes `run GAME.exe` and
// keeps its Wine prefix in pfx/ under its compatibility-data folder.
bool is_proton_style(const std::filesystem::path& runner);

// DATA/prefixes/SLUG: the folder given to the runner for the game.
std::filesystem::path prefix_root(const std::filesystem::path& data_dir, const std::string& slug);
// The Wine prefix proper inside it (the same folder for Wine, pfx/ for Proton).
std::filesystem::path wine_prefix(const std::filesystem::path& runner, const std::filesystem::path& root);
// Whether the prefix has been made (its system registry file exists).
bool prefix_is_ready(const std::filesystem::path& runner, const std::filesystem::path& root);

// The environment every runner process of a game gets: its prefix, quiet
// debugging output, and Mono and Gecko turned off so that making a prefix
// never asks to download them.
std::vector<std::pair<std::string, std::string>> runner_env(const std::filesystem::path& runner,
                                                            const std::filesystem::path& root);

// The request that starts `exe` (a Windows program) through the runner, with
// `args` after it.
os::SpawnRequest runner_request(const std::filesystem::path& runner, const std::filesystem::path& root,
                                const std::filesystem::path& exe, const std::vector<std::string>& args);

// Makes the game's prefix with `wineboot -i` (Proton makes its own at the
// first run). Fails with the runner's message and its last lines of output.
Status prepare_prefix(const std::filesystem::path& runner, const std::filesystem::path& root,
                      std::chrono::milliseconds timeout = std::chrono::minutes(3));

// Ends every process of the prefix (`wineserver -k` beside the runner, when
// there is one). Best effort.
void kill_prefix(const std::filesystem::path& runner, const std::filesystem::path& root);

// Why a runner cannot be started, before trying: it does not exist, is not a
// regular file, or cannot be executed; none when it looks runnable.
std::optional<std::string> runner_problem(const std::filesystem::path& runner);

// The message shown when a game's runner failed: `what` and the runner's
// last lines of output, one per line.
// Deletes the game's Wine folder and its runner log (made by us, in the data
// folder). Nothing there is no failure. With the `runner` that last ran it,
// the prefix's server is ended first: it outlives the game by a few seconds
// and writes the registry into the folder as it goes, which would refill a
// folder being deleted.
Status remove_prefix(const std::filesystem::path& data_dir, const std::string& slug,
                     const std::optional<std::filesystem::path>& runner);

// What the settings page shows of the runner: null when none is found, else
// {path, fromSettings, version (null when it would not say), problem}.
nlohmann::ordered_json runner_info(const store::Settings& settings);

std::string runner_failure_text(const std::string& what, const std::vector<std::string>& lines);

// Which build `install` fetches for the game: the platform asked for, else
// the one installed (updates keep it), else ours; a Windows build with the
// runner recorded for the game, else the one found now (empty: none).
class App;
install::BuildChoice build_choice(App& app, const std::string& slug, const std::optional<std::string>& platform);

}  // namespace quilmor::lib
