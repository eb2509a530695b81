/*
 * Removes an installed game and reports how much disk the library uses. Uninstalling takes the
 * folder from the game's record, lets a path and marker check decide whether it may be deleted,
 * and only then drops the record and its file lists. The usage report walks the recorded folders,
 * corrects sizes that differ in the shared registry, and adds paused downloads and volume space.
 */
#include "install/uninstall.hpp"

#include <system_error>

#include "install/dir_size.hpp"
#include "install/downloads.hpp"
#include "install/file_list.hpp"
#include "os/dirs.hpp"
#include "os/sys_error.hpp"
#include "os/volume.hpp"

namespace quilmor::install {

namespace fs = std::filesystem;

namespace {

// The path with "." and ".." resolved lexically, relative paths made absolute
// and links followed where they exist, so "/games/../home/me" is seen for what it is.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    auto r = fs::weakly_canonical(fs::absolute(p, ec), ec);
    // When links can't be followed, the purely lexical form still removes "..", so the comparisons
    // have a path to work on.
    if (ec) return fs::absolute(p, ec).lexically_normal();
    return r.lexically_normal();
}

// Compares whole components, not characters: "/home/me" begins "/home/me/games" but not
// "/home/menu". Equal paths count as a match, so a folder also holds itself.
bool begins_with(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

// Deleting `dir` would take `precious` with it.
bool holds(const fs::path& dir, const fs::path& precious) { return begins_with(resolved(precious), resolved(dir)); }

}  // namespace

bool may_delete_game_dir(const fs::path& dir, const fs::path& library_dir) {
    if (dir.empty()) return false;
    const fs::path real = resolved(dir);
    // With the library at "/home/me/games", a record naming "/home/me" or the library itself stops
    // here, whatever marker it contains.
    if (real == real.root_path() || holds(dir, library_dir)) return false;
    if (auto home = os::home_dir(); home && holds(dir, *home)) return false;
    std::error_code ec;
    // Asks about `dir` as recorded, not `real`, in which a link would already have been followed
    // and look like a folder.
    return fs::is_directory(fs::symlink_status(dir, ec)) &&
           fs::is_regular_file(fs::symlink_status(dir / ".quilmor", ec));
}

std::string kept_folder_text(const std::string& dir) {
    return "Removed from the library. Its folder " + dir +
           " was not made by Quilmor, so it was left as it is: delete it yourself if you no longer need it";
}

Result<std::optional<std::string>> uninstall_game(store::Store& store, const std::string& slug) {
    const auto record = store.installed_get(slug);
    if (!record) return std::optional<std::string>();
    // The record's own path is used because the library setting may have changed since the
    // install.
    const fs::path dir(record->dir);
    std::optional<std::string> kept;
    std::error_code ec;
    if (may_delete_game_dir(dir, store.library_dir())) {
        fs::remove_all(dir, ec);
        // A folder that is already gone counts as deleted; any other error returns before the
        // record and file lists are touched.
        if (ec && ec != std::errc::no_such_file_or_directory) {
            return fail("Could not delete files: " + os::describe(ec));
        }
    } else if (!record->dir.empty() && fs::exists(fs::symlink_status(dir, ec))) {
        kept = kept_folder_text(record->dir);
    }
    store.installed_remove(slug);
    store.save_installed();
    remove_file_lists(store.data_dir(), slug);
    return kept;
}

nlohmann::json disk_usage(store::Store& store) {
    const fs::path library = store.library_dir();
    nlohmann::json games = nlohmann::json::array();
    uint64_t games_bytes = 0;
    bool changed = false;
    // Measured under the registry lock so no install or uninstall changes a
    // record between its measurement and its correction.
    store.installed_with([&](store::InstalledMap& map) {
        for (auto& [slug, record] : map) {
            const uint64_t size = dir_size(fs::path(record.dir));
            if (size != record.size_bytes) {
                record.size_bytes = size;
                changed = true;
            }
            games.push_back({{"slug", record.slug}, {"title", record.title}, {"sizeBytes", size}, {"dir", record.dir}});
            games_bytes += size;
        }
    });
    if (changed) store.save_installed();

    std::error_code ec;
    fs::path measured = library;
    // A library folder not yet created has no volume to ask about, so its parent stands in:
    // "/home/me" for a missing "/home/me/games".
    if (!fs::exists(library, ec) && library.has_parent_path()) measured = library.parent_path();
    const auto space = os::volume_space(measured);

    nlohmann::json out;
    out["libraryDir"] = library.string();
    out["games"] = std::move(games);
    out["gamesBytes"] = games_bytes;
    // The partial files alone: the look kept beside each is bookkeeping, not a download.
    uint64_t downloads_bytes = 0;
    for (const auto& p : paused_downloads(library)) downloads_bytes += p.received;
    out["downloadsBytes"] = downloads_bytes;
    // Zero here can also mean that the volume could not be read.
    out["freeBytes"] = space ? space->free_bytes : 0;
    out["diskBytes"] = space ? space->total_bytes : 0;
    return out;
}

}  // namespace quilmor::install
