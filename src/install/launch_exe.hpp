// Choosing the file that starts a game: the developer's hint when it names
// something that exists, otherwise the best-scoring launch file of a scan
// four levels deep. Reads the file system only and never fails; runs in the
// install job's task.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quilmor::install {

// Which files can start a game. Linux: a regular file named *.x86_64, *.x86,
// *.sh or *.appimage, or an ELF executable (not a shared library). Windows:
// a file named *.exe. The rule is the one platform-specific piece of the
// choice; scoring, depth and hints are shared.
enum class LaunchRule { LinuxFiles, WindowsExe };

#if defined(_WIN32)
inline constexpr LaunchRule native_launch_rule = LaunchRule::WindowsExe;
#else
inline constexpr LaunchRule native_launch_rule = LaunchRule::LinuxFiles;
#endif

// True when the lower-cased file name contains one of the words that mark
// installers, updaters, crash reporters and runtime redistributables.
bool has_excluded_word(std::string_view lower_name);

// The Windows rule, by name alone.
bool qualifies_windows(std::string_view lower_name);
// The Linux rule: by name, or by the ELF header of `file` (an executable,
// or a position-independent one with a program interpreter).
bool qualifies_linux(const std::filesystem::path& file, std::string_view lower_name);

// Score of a qualifying file: 100 - 10 x depth (1 directly in the game
// folder), plus 30 when the name, loosened, contains the slug's letters.
int launch_score(std::string_view file_name, int depth, std::string_view slug);

// The path (inside `game_dir`) of the file to start, or none.
std::optional<std::filesystem::path> find_launch_exe(const std::filesystem::path& game_dir, std::string_view hint,
                                                     std::string_view slug, LaunchRule rule = native_launch_rule);

}  // namespace quilmor::install
