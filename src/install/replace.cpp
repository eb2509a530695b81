#include "install/replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <vector>

#include "install/extract.hpp"
#include "install/paths.hpp"
#include "os/crash_point.hpp"
#include "os/files.hpp"
#include "os/log.hpp"
#include "os/sys_error.hpp"

namespace quilmor::install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view build_prefix = "build ";
constexpr std::string_view aside_suffix = ".old";
constexpr std::string_view staging_suffix = ".staging";
constexpr std::string_view replace_prefix = "Could not replace the old version: ";

// Records are written with the path as we built it, but a hand-edited file
// may carry a trailing separator or a "." segment.
fs::path plain_path(const fs::path& p) {
    fs::path n = p.lexically_normal();
    return n.has_filename() ? n : n.parent_path();
}

bool has_marker(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(folder, ec)) &&
           fs::is_regular_file(fs::symlink_status(folder / std::string(marker_name), ec));
}

void write_marker_text(const fs::path& folder, std::string_view text) {
    const fs::path path = folder / std::string(marker_name);
    ::unlink(path.c_str());
    if (const int err = os::write_file(path, text, O_EXCL | O_NOFOLLOW, 0644); err != 0) {
        os::log_ignored("writing the install marker " + path.string(), os::describe_errno(err));
    }
}

// 0, or the errno of a rename that may not replace what is at `to`.
int rename_noreplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    // Some file systems (older network and FUSE ones) cannot promise not to
    // replace; the caller has looked just before.
    if (err != EINVAL && err != ENOSYS) return err;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void put_back(const fs::path& aside, const fs::path& game) {
    if (const int err = rename_noreplace(aside, game); err != 0) {
        os::log_ignored("putting the old version back at " + game.string(), os::describe_errno(err));
    }
}

// Deletes the old version's folder, its marker last: a crash halfway leaves
// a folder start-up still knows for ours and finishes deleting.
void remove_aside(const fs::path& aside) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(aside, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != marker_name) entries.push_back(it->path());
    }
    if (ec) os::log_ignored("listing the old version at " + aside.string(), os::describe(ec));
    bool first = true;
    for (const fs::path& entry : entries) {
        os::remove_leftover(entry);
        if (first) os::crash_point("replace-old-half-deleted");
        first = false;
    }
    os::remove_leftover(aside);
}

// A hidden old folder of ours at `aside` that nothing settled: it is of no
// use any more. Anything else there is not ours to delete.
void clear_aside(const fs::path& aside) {
    if (has_marker(aside)) remove_aside(aside);
}

void settle_one(const store::Store& store, const fs::path& library, const std::string& slug, const fs::path& aside) {
    const fs::path game = game_dir(library, slug);
    std::error_code ec;
    if (fs::symlink_status(game, ec).type() == fs::file_type::not_found) {
        // Stopped between the two renames (or while undoing): the old
        // version goes back; its record was never replaced. The unpacked
        // new one, if it is still there, is of no use without its record.
        put_back(aside, game);
        if (const fs::path staging = staging_dir(library, slug); has_marker(staging)) os::remove_leftover(staging);
        return;
    }
    if (!has_marker(game)) {
        os::log_ignored("settling the replacement of " + game.string(), "the folder there is not ours; left alone");
        return;
    }
    const std::optional<store::Installed> record = store.installed_get(slug);
    const bool recorded_here = record && !record->dir.empty() && same_place(fs::path(record->dir), game);
    if (recorded_here && (record->build_id.empty() || record->build_id != marker_build_id(game))) {
        // The new version is whole but its record was not saved: undo, so
        // that folder and record agree. The partial file is kept by the
        // install, so installing again does not download again.
        const fs::path staging = staging_dir(library, slug);
        os::remove_leftover(staging);
        if (const int err = rename_noreplace(game, staging); err != 0) {
            os::log_ignored("moving the unrecorded new version of " + slug + " aside", os::describe_errno(err));
            return;
        }
        put_back(aside, game);
        os::remove_leftover(staging);
        return;
    }
    // The record names the new version (or no record names this folder and
    // the new version is the one to keep): the old one goes.
    remove_aside(aside);
}

}  // namespace

bool same_place(const fs::path& a, const fs::path& b) { return plain_path(a) == plain_path(b); }

fs::path aside_dir(const fs::path& library_dir, const std::string& slug) {
    return library_dir / ("." + slug + std::string(aside_suffix));
}

std::string marker_text_for(std::string_view build_id) {
    std::string text(marker_text);
    if (!build_id.empty()) text += std::string(build_prefix) + std::string(build_id) + "\n";
    return text;
}

std::string marker_build_id(const fs::path& game) {
    const std::optional<std::string> text = os::read_file(game / std::string(marker_name), 4096);
    if (!text) return {};
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (line.starts_with(build_prefix)) return std::string(line.substr(build_prefix.size()));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

void stamp_marker(const fs::path& folder, std::string_view build_id) {
    write_marker_text(folder, marker_text_for(build_id));
}

Result<Moved> swap_in(const fs::path& staging, const fs::path& game, const fs::path& aside, bool replacing,
                      const std::function<void()>& save) {
    if (replacing) {
        // Ours by its record alone so far: with the marker, start-up knows
        // the hidden folder for ours should we stop halfway.
        if (!has_marker(game)) write_marker_text(game, marker_text);
        clear_aside(aside);
        if (const int err = rename_noreplace(game, aside); err != 0) {
            return fail(std::string(replace_prefix) + os::describe_errno(err));
        }
        os::crash_point("replace-old-aside");
    }
    if (const int err = rename_noreplace(staging, game); err != 0) {
        if (replacing) put_back(aside, game);
        if (err == EEXIST || err == ENOTEMPTY) return Moved::Taken;
        return fail(os::describe_errno(err));
    }
    os::crash_point("replace-new-in-place");
    // The renames reach the disk before the record that relies on them.
    if (Status synced = os::sync_folder(game.parent_path()); !synced.ok()) {
        os::log_ignored("flushing the library folder " + game.parent_path().string(), synced.error());
    }
    save();
    os::crash_point("replace-record-saved");
    if (replacing) remove_aside(aside);
    return Moved::Done;
}

void settle_replacements(const store::Store& store) {
    std::set<fs::path> libraries{plain_path(store.library_dir())};
    for (const auto& [slug, record] : store.installed()) {
        if (!record.dir.empty()) libraries.insert(plain_path(fs::path(record.dir)).parent_path());
    }
    for (const fs::path& library : libraries) {
        std::error_code ec;
        std::vector<std::pair<std::string, fs::path>> found;
        std::vector<fs::path> stale;
        for (fs::directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // No install runs before start-up is done: a staging folder of
            // ours is what a crash left of one (files the game made are
            // only ever linked into it; their own names stay where they are).
            if (name.size() > 1 + staging_suffix.size() && name[0] == '.' && name.ends_with(staging_suffix) &&
                has_marker(it->path())) {
                stale.push_back(it->path());
                continue;
            }
            if (name.size() <= 1 + aside_suffix.size() || name[0] != '.' || !name.ends_with(aside_suffix)) continue;
            std::string slug = name.substr(1, name.size() - 1 - aside_suffix.size());
            if (is_valid_slug(slug) && has_marker(it->path())) found.emplace_back(std::move(slug), it->path());
        }
        for (const auto& [slug, aside] : found) settle_one(store, library, slug, aside);
        for (const fs::path& staging : stale) {
            if (fs::exists(fs::symlink_status(staging, ec))) os::remove_leftover(staging);
        }
    }
}

}  // namespace quilmor::install
