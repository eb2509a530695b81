// Checking an installed game against its build's file list: what is missing,
// what changed, what lost its mode. Files the game made are not in the list
// and so never count as damage. Runs on threads of its own (one per core,
// at most two), never following a link out of the game's folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "install/context.hpp"
#include "install/file_list.hpp"
#include "os/result.hpp"

namespace quilmor::install {

namespace problem {
inline constexpr std::string_view missing = "missing";
// The bytes differ (same size).
inline constexpr std::string_view content = "content";
inline constexpr std::string_view size = "size";
// A folder, link or other kind where a file was, or the other way round.
inline constexpr std::string_view kind = "kind";
// Permission bits, the run permission above all.
inline constexpr std::string_view mode = "mode";
}  // namespace problem

struct Damage {
    std::string path;
    std::string problem;
    bool operator==(const Damage&) const = default;
};

struct VerifyReport {
    size_t files = 0;
    uint64_t bytes = 0;
    // In the list's path order.
    std::vector<Damage> damaged;
};

// Told of the bytes hashed so far and the bytes to hash, from any thread.
using VerifyProgress = std::function<void(uint64_t done, uint64_t total)>;

// What an earlier verify found, so that the repair that follows it need not
// hash the whole game again: the files it found damaged, and when it began.
// A file changed since then has a newer status-change time (the system sets
// it on every write, and nothing can set it back), so only those and the
// damaged ones need their content read again.
struct EarlierVerify {
    // Nanoseconds since the epoch.
    int64_t began_ns = 0;
    std::vector<std::string> damaged;
};

// A quick pass over kind, size and mode of every entry, then the content of
// every file that passed it (with `earlier`, of those it found damaged and
// those changed since). Stops with `cancelled()` (or `paused()`) when `flag`
// asks; fails only when the game's folder cannot be opened.
Result<VerifyReport> verify_game(const std::filesystem::path& game, const FileList& list, const ControlFlag& flag,
                                 const VerifyProgress& progress = {}, const EarlierVerify* earlier = nullptr);

// The clock verify_game's `began_ns` is read from.
int64_t verify_clock_ns();

// "missing" and the like as the CLI prints them: "missing", "changed",
// "wrong size", "wrong kind", "mode changed".
std::string_view problem_words(std::string_view problem);

}  // namespace quilmor::install
