#include "install/run_install.hpp"

#include <fcntl.h>

#include <memory>
#include <optional>
#include <system_error>

#include "install/blocking.hpp"
#include "install/carry_over.hpp"
#include "install/dir_size.hpp"
#include "install/extract.hpp"
#include "install/launch_exe.hpp"
#include "install/paths.hpp"
#include "install/progress.hpp"
#include "install/replace.hpp"
#include "os/clock.hpp"
#include "os/config.hpp"
#include "os/crash_point.hpp"
#include "os/files.hpp"
#include "os/log.hpp"
#include "os/sys_error.hpp"
#include "os/unique_fd.hpp"
#include "store/json_read.hpp"

namespace quilmor::install {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::string taken_text(const fs::path& game) {
    return "Can’t install into " + store::to_lossy_utf8(game.string()) +
           ": a folder of that name is already there and Quilmor didn’t create it";
}

enum class GameSpot { Free, Ours, Taken };

// What stands where the game's folder goes. A library may be the user's home
// folder, so a name that is taken is theirs unless we can show it is ours: a
// real folder holding our marker, or the folder our record of this game
// names. A file, a link (wherever it points) or anything else is never ours,
// and nothing is followed to find out.
Result<GameSpot> game_spot(const store::Store& store, const std::string& slug, const fs::path& game) {
    std::error_code ec;
    const fs::file_status here = fs::symlink_status(game, ec);
    if (here.type() == fs::file_type::not_found) return GameSpot::Free;
    if (ec) return fail(os::describe(ec));
    if (!fs::is_directory(here)) return GameSpot::Taken;
    if (fs::is_regular_file(fs::symlink_status(game / std::string(marker_name), ec))) return GameSpot::Ours;
    const std::optional<store::Installed> record = store.installed_get(slug);
    if (record && !record->dir.empty() && same_place(fs::path(record->dir), game)) return GameSpot::Ours;
    return GameSpot::Taken;
}

// What a record keeps of the store's texts. A name, a version or a
// picture's address is a few dozen bytes; the bounds leave room for any real
// one and keep one hostile answer from growing the registry past what it
// can be read back at.
constexpr size_t max_title_bytes = 1024;
constexpr size_t max_version_bytes = 256;
constexpr size_t max_glyph_bytes = 64;
constexpr size_t max_art_bytes = 4096;

// Text cut at `limit` bytes, at a character's start, with a log line.
std::string bounded(std::string text, size_t limit, std::string_view what, const std::string& slug) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    os::log_ignored("the store's " + std::string(what) + " for " + slug,
                    std::to_string(text.size()) + " bytes, cut to " + std::to_string(end));
    text.resize(end);
    return text;
}

// An address or a style cut short is no address or style: refused whole.
std::optional<std::string> bounded_or_none(std::optional<std::string> text, std::string_view what,
                                           const std::string& slug) {
    if (!text || text->size() <= max_art_bytes) return text;
    os::log_ignored("the store's " + std::string(what) + " for " + slug,
                    std::to_string(text->size()) + " bytes, not kept");
    return std::nullopt;
}

// What a new install's folder holds: the build's files, measured as they
// were unpacked, and our marker. Nothing else can be there yet, and walking a
// game of thousands of folders would take longer than the rest of the swap.
uint64_t new_folder_size(const fs::path& game, const FileList& listed) {
    std::error_code ec;
    const fs::path marker = game / std::string(marker_name);
    uint64_t marker_bytes = 0;
    if (fs::is_regular_file(fs::symlink_status(marker, ec))) {
        const auto size = fs::file_size(marker, ec);
        if (!ec) marker_bytes = size;
    }
    return listed.file_bytes() + marker_bytes;
}

// Deletes the build file once the install no longer needs it. Its name goes
// at once; the cache it filled (as much memory as the build is large) is
// freed when its last descriptor closes, which takes as long as the rest of
// the swap. That is left to the blocking pool, so the install is done
// without waiting for it.
void remove_build_file(os::Executor& executor, const fs::path& part) {
    auto held = std::make_shared<os::UniqueFd>(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    os::remove_leftover(part);
    // Closed by the pool, or, should the pool refuse the task, as it is dropped.
    if (*held) executor.spawn_blocking([held] { held->reset(); });
}

}  // namespace

store::Installed make_record(const std::string& slug, const Json& meta, const BuildManifest& manifest,
                             const fs::path& game_folder, const std::string& exe, uint64_t size_bytes, uint64_t now,
                             const std::optional<store::Installed>& previous, const BuildChoice& choice) {
    store::Installed r;
    r.game_id = manifest.game_id;
    r.slug = slug;
    r.title = bounded(manifest.title, max_title_bytes, "title", slug);
    r.version = bounded(manifest.version, max_version_bytes, "version", slug);
    r.build_id = manifest.build_id;
    r.platform = std::string(platform_or_native(choice.platform));
    r.runner = choice.runner;
    r.dir = store::to_lossy_utf8(game_folder.string());
    r.exe = exe;
    r.size_bytes = size_bytes;
    r.installed_at = now;
    if (previous) {
        r.playtime_seconds = previous->playtime_seconds;
        r.last_played_at = previous->last_played_at;
        r.pending_playtime = previous->pending_playtime;
    }
    r.cover_url = bounded_or_none(store::member_text(meta, "coverUrl"), "cover address", slug);
    r.cover_gradient =
        bounded_or_none(store::member_text(meta, "coverGradient"), "cover gradient", slug).value_or(std::string());
    r.glyph = bounded(store::member_text_or_empty(meta, "glyph"), max_glyph_bytes, "glyph", slug);
    return r;
}

Status put_in_place(const InstallContext& ctx, const fs::path& library, const std::string& slug, const Json& meta,
                    const BuildManifest& manifest, const Downloaded& file, uint64_t total, StreamedUnpack* streamed,
                    const BuildChoice& choice) {
    emit_progress(ctx.events, slug, phase::extracting, file.received, total, 0);
    const fs::path game = game_dir(library, slug);
    const fs::path staging = staging_dir(library, slug);

    Result<FileList> unpacked = FileList{};
    if (streamed != nullptr && streamed->started()) {
        // Most of it is unpacked already; what is left of the stream is on disk.
        unpacked = streamed->finish();
    } else {
        const fs::path part = file.part;
        const std::string archive = manifest.archive;
        const std::string file_name = manifest.file_name;
        unpacked = run_blocking<FileList>(ctx.executor, [part, staging, archive, file_name]() -> Result<FileList> {
            FileList listed;
            if (Status s = extract_build(part, staging, archive, file_name, {}, &listed); !s.ok()) return s.failure();
            return listed;
        });
    }
    if (!unpacked.ok()) return unpacked.failure();
    FileList listed = std::move(*unpacked);
    listed.build_id = manifest.build_id;

    // The user may have made the folder while we were downloading; asked
    // again now, the last moment before anything there would be replaced.
    // A refused build is of no further use: it goes, the user's folder stays.
    const auto refuse = [&] {
        os::remove_leftover(staging);
        os::remove_leftover(file.part);
        return fail(taken_text(game));
    };
    const Result<GameSpot> spot = game_spot(ctx.store, slug, game);
    if (!spot.ok()) return spot.failure();
    if (*spot == GameSpot::Taken) return refuse();
    if (*spot == GameSpot::Ours) {
        // What the game made in its folder goes along. The folder's marker
        // says which build is there; a folder from before markers named
        // builds has the one its record names.
        std::string old_build = marker_build_id(game);
        if (old_build.empty()) {
            if (const auto previous = ctx.store.installed_get(slug)) old_build = previous->build_id;
        }
        std::optional<FileList> old_list = load_file_list(ctx.store.data_dir(), slug, old_build);
        Result<Carried> carried = run_blocking<Carried>(
            ctx.executor, [game, staging, old = std::move(old_list), &listed]() -> Result<Carried> {
                return carry_over(game, staging, old, listed);
            });
        if (!carried.ok()) {
            // The old version stays as it was, with every file of the
            // game's; the download stays for another try.
            os::remove_leftover(staging);
            return carried.failure();
        }
        if (!carried->displaced.empty()) {
            const size_t more = carried->displaced.size() - 1;
            os::log_ignored("updating " + slug,
                            "kept the game's own file at " + carried->displaced.front() +
                                (more > 0 ? " (and " + std::to_string(more) + " more)" : std::string()) +
                                " in place of the new build's");
        }
        os::crash_point("carry-done");
    }
    // Saved before the registry names the build: whatever build the record
    // names has its list. Without one the next update still keeps what the
    // game made, only less precisely.
    if (Status saved = save_file_list(ctx.store.data_dir(), slug, listed); !saved.ok()) {
        os::log_ignored("saving the file list of " + slug, saved.error());
    }
    // The marker names the build, so that start-up can tell whether a
    // replacement stopped before or after its record was saved.
    stamp_marker(staging, manifest.build_id);
    const auto save = [&] {
        const LaunchRule rule =
            platform_or_native(choice.platform) == "WINDOWS" ? LaunchRule::WindowsExe : LaunchRule::LinuxFiles;
        const auto found = find_launch_exe(game, manifest.launch, slug, rule);
        const std::string exe = found ? relative_text(game, *found) : std::string();
        const std::optional<store::Installed> previous = ctx.store.installed_get(slug);
        // An update's folder also holds what the game made: that one is measured.
        const uint64_t size = *spot == GameSpot::Free ? new_folder_size(game, listed) : dir_size(game);
        const store::Installed record =
            make_record(slug, meta, manifest, game, exe, size, os::unix_now(), previous, choice);
        ctx.store.installed_put(record);
        ctx.store.save_installed();
    };
    const Result<Moved> moved = swap_in(staging, game, aside_dir(library, slug), *spot == GameSpot::Ours, save);
    if (!moved.ok()) return moved.failure();
    if (*moved == Moved::Taken) return refuse();
    remove_file_lists(ctx.store.data_dir(), slug, manifest.build_id);
    // Kept until the record is saved: an install undone at start-up then
    // finds the whole download still there.
    remove_build_file(ctx.executor, file.part);
    emit_progress(ctx.events, slug, phase::done, file.received, total, 0);
    return ok_status();
}

Status run_install(const InstallContext& ctx, const std::string& slug, const Json& meta, const ControlFlag& flag,
                   const BuildChoice& choice) {
    // The slug becomes a folder name and part of a request path: refuse it
    // before anything is asked or touched.
    if (!is_valid_slug(slug)) return fail(std::string(invalid_identifier_text));
    if (platform_or_native(choice.platform) != config::platform_key && choice.runner.empty()) {
        return fail(std::string(needs_wine_text));
    }
    Result<Json> data = fetch_manifest(ctx.store, slug, choice.platform);
    if (!data.ok()) return data.failure();
    const BuildManifest manifest = read_manifest(*data);
    if (!is_valid_build_id(manifest.build_id)) return fail(std::string(invalid_identifier_text));

    // One library folder for the whole job, even if the user picks another
    // meanwhile: the partial file, the staging folder and the game folder
    // must sit on one volume for the final rename.
    const fs::path library = ctx.store.library_dir();
    // Refused before a byte is fetched: no download for a folder we may not use.
    const fs::path game = game_dir(library, slug);
    const Result<GameSpot> spot = game_spot(ctx.store, slug, game);
    if (!spot.ok()) return spot.failure();
    if (*spot == GameSpot::Taken) return fail(taken_text(game));
    DownloadTarget target{slug, library, manifest.build_id, manifest.url, manifest.size_bytes};
    // A tar.gz is a stream: it is unpacked as it arrives, and an install
    // takes little longer than its download. A ZIP's table of contents is
    // at its end, so a ZIP waits for its last byte. Whatever stops the
    // download, or a hash that does not match, deletes the unpacked files
    // (the unpacking's destructor); the partial file stays for Resume.
    std::optional<StreamedUnpack> streamed;
    if (manifest.archive == "tar.gz") streamed.emplace(ctx.executor, staging_dir(library, slug), manifest.size_bytes);
    Result<Downloaded> file = download_build(ctx, target, flag, {}, streamed ? &*streamed : nullptr);
    if (!file.ok()) return file.failure();
    if (Status verified = verify_build(ctx, slug, *file, manifest.size_bytes, manifest.sha256); !verified.ok()) {
        return verified;
    }
    return put_in_place(ctx, library, slug, meta, manifest, *file, manifest.size_bytes, streamed ? &*streamed : nullptr,
                        choice);
}

}  // namespace quilmor::install
