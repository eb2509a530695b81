// What the game made in its folder (saves, settings it wrote, screenshots,
// mods the user added, folders it made) goes along into the new version of
// an update, at the same relative path. Runs on the blocking pool, between
// unpacking and the swap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "install/file_list.hpp"
#include "os/result.hpp"

namespace quilmor::install {

struct Carried {
    // Files, links and other non-folders carried; folders carried.
    uint64_t files = 0;
    uint64_t folders = 0;
    // The new build's entries that a file of the game's took the place of.
    std::vector<std::string> displaced;
};

// Puts everything in `game` that is the game's own into `staging`, the new
// build's unpacked folder. With `old_list` (the installed build's list), the
// game's own is what the list does not name, or names as another kind; it
// wins over a file the new build ships at the same path, which is then not
// kept in staging and is taken out of `new_list`. Without a list, the game's
// own is whatever the new build does not ship, and the build's file wins.
//
// Files are hard-linked, so the old version keeps every one of them until it
// is deleted after the swap: a crash at any moment before leaves it whole.
// Where the file system cannot link, they are copied. The top-level marker
// is never carried. Nothing in `game` is changed. Failures ("Could not keep
// the game’s own file PATH: " and the system's description) leave staging
// half-filled; the caller removes it.
Result<Carried> carry_over(const std::filesystem::path& game, const std::filesystem::path& staging,
                           const std::optional<FileList>& old_list, FileList& new_list);

// The files in `game` that the build did not put there, by `list`; none
// without a list (every file would be counted).
struct GameMade {
    uint64_t files = 0;
    uint64_t bytes = 0;
};
GameMade game_made_files(const std::filesystem::path& game, const FileList& list);

}  // namespace quilmor::install
