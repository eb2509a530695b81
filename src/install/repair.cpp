#include "install/repair.hpp"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "install/blocking.hpp"
#include "install/extract.hpp"
#include "install/file_list.hpp"
#include "install/hash.hpp"
#include "install/paths.hpp"
#include "install/progress.hpp"
#include "install/zip_directory.hpp"
#include "os/dir_entries.hpp"
#include "os/files.hpp"
#include "os/log.hpp"
#include "os/sys_error.hpp"
#include "os/unique_fd.hpp"
#include "store/atomic_write.hpp"
#include "store/json_read.hpp"

namespace quilmor::install {

namespace fs = std::filesystem;
using os::UniqueFd;

namespace {

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::string_view not_installed_text = "This game is not installed";
constexpr std::string_view bad_bytes_text = "The store sent damaged data for %s; nothing was changed. Try again later";

std::string with_path(std::string_view text, const std::string& path) {
    std::string out(text);
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, path);
    return out;
}

// Events at most this often, as a download sends them.
constexpr auto progress_every = std::chrono::milliseconds(150);

class Throttled {
  public:
    Throttled(os::EventSink& events, std::string slug, std::string_view phase)
        : m_events(events), m_slug(std::move(slug)), m_phase(phase) {}
    void operator()(uint64_t done, uint64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (done != 0 && done < total && now - m_last < progress_every) return;
        m_last = now;
        emit_progress(m_events, m_slug, m_phase, done, total, 0);
    }

  private:
    os::EventSink& m_events;
    std::string m_slug;
    std::string_view m_phase;
    std::chrono::steady_clock::time_point m_last{};
};

std::string leaf(const std::string& rel) { return std::string(os::leaf_of(rel)); }

// Opens (making what is missing) the folder holding `rel` inside the game,
// never through a link.
Result<UniqueFd> make_parent(int root, const std::string& rel) {
    UniqueFd at = os::open_parent_at(root, rel, os::Missing::Make);
    if (!at) return fail(os::describe_errno(errno));
    return at;
}

// One file's good bytes, waiting beside its place until every damaged file
// has its own; then all are renamed in.
struct Prepared {
    std::string path;
    UniqueFd folder;
    std::string temp;
};

class Placement {
  public:
    explicit Placement(int root) : m_root(root) {}
    ~Placement() {
        for (const Prepared& p : m_waiting) ::unlinkat(p.folder.get(), p.temp.c_str(), 0);
    }
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;

    // Writes `bytes` as the file `e` beside its place, after checking them
    // against the digest on record.
    Status prepare(const ListedEntry& e, std::string_view bytes) {
        Sha256 sha;
        sha.update(bytes);
        if (bytes.size() != e.size || sha.hex_digest() != e.sha256) return fail(with_path(bad_bytes_text, e.path));
        Result<UniqueFd> folder = make_parent(m_root, e.path);
        if (!folder.ok()) return folder.failure();
        const std::string temp = "." + leaf(e.path) + ".quilmor-repair";
        ::unlinkat(folder->get(), temp.c_str(), 0);
        UniqueFd fd{::openat(folder->get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (!fd) return fail(os::describe_errno(errno));
        m_waiting.push_back({e.path, std::move(*folder), temp});
        int err = os::write_all(fd.get(), bytes);
        // Not flushed one by one, as unpacking does not: a crash before the
        // system writes it leaves a file the next verify names again.
        if (err == 0 && ::fchmod(fd.get(), static_cast<mode_t>(e.mode)) != 0) err = errno;
        if (const int closed = fd.close(); err == 0) err = closed;
        if (err != 0) return fail(os::describe_errno(err));
        return ok_status();
    }

    // Moves a file that passed its check (found elsewhere on disk) beside its place.
    Status prepare_moved(const ListedEntry& e, const fs::path& from) {
        Result<UniqueFd> folder = make_parent(m_root, e.path);
        if (!folder.ok()) return folder.failure();
        const std::string temp = "." + leaf(e.path) + ".quilmor-repair";
        ::unlinkat(folder->get(), temp.c_str(), 0);
        if (::renameat(AT_FDCWD, from.c_str(), folder->get(), temp.c_str()) != 0) {
            return fail(os::describe_errno(errno));
        }
        m_waiting.push_back({e.path, std::move(*folder), temp});
        return ok_status();
    }

    // Puts every prepared file in its place. An empty folder or a link where
    // a file belongs gives way; a folder with anything in it is left alone.
    Result<size_t> commit() {
        size_t placed = 0;
        std::optional<std::string> first_error;
        for (Prepared& p : m_waiting) {
            const std::string name = leaf(p.path);
            struct stat st {};
            if (::fstatat(p.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
                ::unlinkat(p.folder.get(), name.c_str(), AT_REMOVEDIR) != 0) {
                ::unlinkat(p.folder.get(), p.temp.c_str(), 0);
                if (!first_error)
                    first_error = "Could not repair " + p.path + ": a folder with files in it is in its place";
                continue;
            }
            if (::renameat(p.folder.get(), p.temp.c_str(), p.folder.get(), name.c_str()) != 0) {
                const int err = errno;
                ::unlinkat(p.folder.get(), p.temp.c_str(), 0);
                if (!first_error) first_error = "Could not repair " + p.path + ": " + os::describe_errno(err);
                continue;
            }
            ++placed;
        }
        m_waiting.clear();
        if (first_error) return fail(*first_error);
        return placed;
    }

  private:
    int m_root;
    std::vector<Prepared> m_waiting;
};

// What is neither a file's bytes: a lost mode, a missing folder, a link.
Status repair_without_bytes(int root, const ListedEntry& e) {
    Result<UniqueFd> folder = make_parent(root, e.path);
    if (!folder.ok()) return folder.failure();
    const std::string name = leaf(e.path);
    if (e.kind == ListedKind::File) {
        // Only the mode differs: set it on the file itself, not through a link.
        UniqueFd fd{::openat(folder->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
        if (!fd || ::fchmod(fd.get(), static_cast<mode_t>(e.mode)) != 0) {
            return fail("Could not repair " + e.path + ": " + os::describe_errno(errno));
        }
        return ok_status();
    }
    struct stat st {};
    const bool there = ::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (e.kind == ListedKind::Folder) {
        // A link where the folder belongs is only a pointer; a file there is
        // not ours to remove.
        if (there && S_ISLNK(st.st_mode)) ::unlinkat(folder->get(), name.c_str(), 0);
        if (::mkdirat(folder->get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
            return fail("Could not repair " + e.path + ": " + os::describe_errno(errno));
        }
        return ok_status();
    }
    // A link: made beside and renamed over what is there (a file or link;
    // an empty folder gives way).
    const std::string temp = "." + name + ".quilmor-repair";
    ::unlinkat(folder->get(), temp.c_str(), 0);
    if (::symlinkat(e.target.c_str(), folder->get(), temp.c_str()) != 0) {
        return fail("Could not repair " + e.path + ": " + os::describe_errno(errno));
    }
    if (there && S_ISDIR(st.st_mode)) ::unlinkat(folder->get(), name.c_str(), AT_REMOVEDIR);
    if (::renameat(folder->get(), temp.c_str(), folder->get(), name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(folder->get(), temp.c_str(), 0);
        return fail("Could not repair " + e.path + ": " + os::describe_errno(err));
    }
    return ok_status();
}

// ---- ranges ----------------------------------------------------------------

struct RangeFetcher {
    const api::HttpClient& client;
    std::string url;
    const ControlFlag& flag;
    uint64_t fetched = 0;
    // Set when the server sent the whole file for a range.
    bool ignored = false;
    // Told of every piece of a body as it arrives.
    std::function<void(uint64_t)> on_body;

    Result<std::string> get(uint64_t first, uint64_t length) {
        std::string out;
        if (length == 0) return out;
        api::HttpRequest request;
        request.url = url;
        const uint64_t last = first + length - 1;
        request.headers.emplace_back("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
        std::optional<std::string> problem;
        bool stopped = false;
        const api::HttpResult result = client.stream(
            request,
            [&](long status, const api::HttpHeaders& headers) {
                if (status == 200) {
                    ignored = true;
                    return false;
                }
                if (status != 206) {
                    problem = "The store refused to send part of the build (HTTP " + std::to_string(status) + ")";
                    return false;
                }
                const auto range = headers.find("content-range");
                const std::string expected = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/";
                if (range == headers.end() || !range->second.starts_with(expected)) {
                    problem = std::string("The store sent another part of the build than the one asked for");
                    return false;
                }
                return true;
            },
            [&](std::string_view bytes) {
                if (control_of(flag) != Control::Run) {
                    stopped = true;
                    return false;
                }
                fetched += bytes.size();
                if (on_body) on_body(bytes.size());
                if (out.size() + bytes.size() > length) {
                    problem = std::string("The store sent more of the build than asked for");
                    return false;
                }
                out.append(bytes);
                return true;
            });
        if (stopped) return control_of(flag) == Control::Pause ? Result<std::string>(paused()) : cancelled();
        if (problem) return fail(*problem);
        if (ignored) return fail("range ignored");
        if (result.failed) return fail("The connection to the store was lost while repairing: " + result.error);
        if (out.size() != length) return fail(std::string("The store sent less of the build than asked for"));
        return out;
    }
};

// The entry's data, inflated, or none when it does not inflate to
// `expected` bytes: its local header is read for where the data starts (its
// extra field may differ from the directory's). The directory's sizes are
// taken only as far as the file on record allows: a Deflate stream of a
// file is at most a little longer than the file.
Result<std::optional<std::string>> fetch_entry(RangeFetcher& fetch, const ZipEntry& e, uint64_t size,
                                               uint64_t expected) {
    if ((e.method != 0 && e.method != 8) || e.compressed > expected + expected / 64 + 1024) {
        return fail(std::string(broken_directory_text));
    }
    const uint64_t guess = 30 + static_cast<uint64_t>(e.name.size()) + e.extra_length + e.compressed;
    if (e.offset >= size) return fail(std::string(broken_directory_text));
    Result<std::string> got = fetch.get(e.offset, std::min(guess, size - e.offset));
    if (!got.ok()) return got.failure();
    std::string& bytes = *got;
    const std::optional<uint64_t> data_at = zip_data_start(bytes, 0);
    if (!data_at) return fail(std::string(broken_directory_text));
    const uint64_t start = *data_at;
    const uint64_t needed = start + e.compressed;
    if (needed > bytes.size()) {
        if (e.offset + needed > size) return fail(std::string(broken_directory_text));
        Result<std::string> more = fetch.get(e.offset + bytes.size(), needed - bytes.size());
        if (!more.ok()) return more.failure();
        bytes += *more;
    }
    const std::string_view data = std::string_view(bytes).substr(start, e.compressed);
    if (e.method == 0) return std::optional<std::string>(std::string(data));
    // One byte more than expected, so that a longer stream shows.
    std::string out(expected + 1, '\0');
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_DEFLATE;
    state->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data.data()));
    state->avail_in = static_cast<uint32_t>(data.size());
    state->next_out = reinterpret_cast<uint8_t*>(out.data());
    state->avail_out = static_cast<uint32_t>(out.size());
    const int r = isal_inflate(state.get());
    if (r != ISAL_DECOMP_OK || state->block_state != ISAL_BLOCK_FINISH) return std::optional<std::string>();
    out.resize(out.size() - state->avail_out);
    return std::optional<std::string>(std::move(out));
}

bool has_damaged_bytes(const ListedEntry& e, const Damage& d) {
    return e.kind == ListedKind::File && d.problem != problem::mode;
}

// The repair through ranges; none when the server ignores them or the build
// cannot be read this way (the caller downloads it whole).
Result<std::optional<size_t>> repair_by_ranges(const InstallContext& ctx, const std::string& slug,
                                               const BuildManifest& manifest, int root, const FileList& list,
                                               const std::vector<Damage>& damaged, const ControlFlag& flag,
                                               const DownloadTuning& tuning, uint64_t& fetched) {
    const api::HttpClient client(tuning.http);
    RangeFetcher fetch{client, manifest.url, flag, 0, false, {}};
    const auto done = [&](auto result) {
        fetched += fetch.fetched;
        return result;
    };
    Result<std::vector<ZipEntry>> entries = read_zip_directory(
        [&](uint64_t first, uint64_t length) { return fetch.get(first, length); }, manifest.size_bytes);
    if (fetch.ignored) return done(std::optional<size_t>());
    if (!entries.ok()) return done(Result<std::optional<size_t>>(entries.failure()));
    // By the path each entry unpacks to; a later entry wins, as unpacking has it.
    std::map<std::string, ZipEntry> by_path;
    for (ZipEntry& e : *entries) {
        if (std::string path = zip_unpack_path(e.name); !path.empty()) by_path[std::move(path)] = std::move(e);
    }

    uint64_t to_fetch = 0;
    for (const Damage& d : damaged) {
        const ListedEntry* e = list.find(d.path);
        if (e == nullptr || !has_damaged_bytes(*e, d)) continue;
        const auto it = by_path.find(d.path);
        if (it == by_path.end() || (it->second.method != 0 && it->second.method != 8)) {
            return done(std::optional<size_t>());
        }
        to_fetch += it->second.compressed;
    }
    Throttled progress(ctx.events, slug, phase::repairing);
    progress(0, to_fetch);
    // Counted as it arrives, so a large file moves the bar too; the local
    // headers make it a little more than the entries' data.
    uint64_t received = 0;
    fetch.on_body = [&](uint64_t n) {
        received += n;
        progress(std::min(received, to_fetch), to_fetch);
    };
    Placement placement(root);
    for (const Damage& d : damaged) {
        const ListedEntry* e = list.find(d.path);
        if (e == nullptr || !has_damaged_bytes(*e, d)) continue;
        const ZipEntry& entry = by_path.at(d.path);
        Result<std::optional<std::string>> bytes = fetch_entry(fetch, entry, manifest.size_bytes, e->size);
        if (fetch.ignored) return done(std::optional<size_t>());
        if (!bytes.ok()) return done(Result<std::optional<size_t>>(bytes.failure()));
        // Bytes that do not inflate are as wrong as bytes with another digest.
        if (!*bytes) return done(Result<std::optional<size_t>>(fail(with_path(bad_bytes_text, e->path))));
        if (Status s = placement.prepare(*e, **bytes); !s.ok()) {
            return done(Result<std::optional<size_t>>(s.failure()));
        }
    }
    progress(to_fetch, to_fetch);
    Result<size_t> placed = placement.commit();
    if (!placed.ok()) return done(Result<std::optional<size_t>>(placed.failure()));
    return done(std::optional<size_t>(*placed));
}

// The repair from the whole build: downloaded (resumable, checked), unpacked
// beside the game, and only the damaged files taken from it.
Result<size_t> repair_from_whole(const InstallContext& ctx, const std::string& slug, const BuildManifest& manifest,
                                 const fs::path& game, int root, const FileList& list,
                                 const std::vector<Damage>& damaged, const ControlFlag& flag,
                                 const DownloadTuning& tuning, uint64_t& fetched) {
    const fs::path library = ctx.store.library_dir();
    DownloadTarget target{slug, library, manifest.build_id, manifest.url, manifest.size_bytes};
    Result<Downloaded> file = download_build(ctx, target, flag, tuning);
    if (!file.ok()) return file.failure();
    fetched += file->received;
    if (Status verified = verify_build(ctx, slug, *file, manifest.size_bytes, manifest.sha256); !verified.ok()) {
        return verified.failure();
    }
    emit_progress(ctx.events, slug, phase::extracting, file->received, manifest.size_bytes, 0);
    // Beside the game, so that its files are renamed in on one volume.
    const fs::path unpacked = game.parent_path() / ("." + slug + ".repair");
    const fs::path part = file->part;
    const std::string archive = manifest.archive;
    const std::string file_name = manifest.file_name;
    Result<FileList> listed = run_blocking<FileList>(ctx.executor, [=]() -> Result<FileList> {
        FileList l;
        if (Status s = extract_build(part, unpacked, archive, file_name, {}, &l); !s.ok()) return s.failure();
        return l;
    });
    if (!listed.ok()) return listed.failure();
    Placement placement(root);
    Status prepared = ok_status();
    for (const Damage& d : damaged) {
        const ListedEntry* e = list.find(d.path);
        if (e == nullptr || !has_damaged_bytes(*e, d)) continue;
        const ListedEntry* got = listed->find(d.path);
        if (got == nullptr || got->sha256 != e->sha256 || got->size != e->size) {
            prepared = fail(with_path(bad_bytes_text, e->path));
            break;
        }
        if (prepared = placement.prepare_moved(*e, unpacked / d.path); !prepared.ok()) break;
    }
    Result<size_t> placed = prepared.ok() ? placement.commit() : Result<size_t>(prepared.failure());
    os::remove_leftover(unpacked);
    if (placed.ok()) os::remove_leftover(file->part);
    return placed;
}

}  // namespace

namespace {

// What the last verify of a build found, beside its file list.
fs::path earlier_verify_path(const fs::path& data_dir, const std::string& slug, const std::string& build_id) {
    return file_lists_dir(data_dir, slug) / (build_id + ".verified.json");
}

std::optional<EarlierVerify> load_earlier_verify(const fs::path& data_dir, const std::string& slug,
                                                 const std::string& build_id) {
    const std::optional<std::string> text = os::read_file(earlier_verify_path(data_dir, slug, build_id));
    const std::optional<nlohmann::ordered_json> j = text ? store::parse_strict(*text) : std::nullopt;
    if (!j || !j->is_object()) return std::nullopt;
    const auto began = j->find("beganNs");
    const auto damaged = j->find("damaged");
    if (began == j->end() || !began->is_number_integer() || damaged == j->end() || !damaged->is_array()) {
        return std::nullopt;
    }
    EarlierVerify earlier;
    earlier.began_ns = began->get<int64_t>();
    for (const auto& p : *damaged) {
        if (!p.is_string()) return std::nullopt;
        earlier.damaged.push_back(p.get<std::string>());
    }
    std::sort(earlier.damaged.begin(), earlier.damaged.end());
    return earlier;
}

// Runs verify; with `earlier`, only what changed since and what it found is read again.
Result<VerifyReport> verify_with(const InstallContext& ctx, const std::string& slug, const ControlFlag& flag,
                                 const EarlierVerify* earlier) {
    const std::optional<store::Installed> record = ctx.store.installed_get(slug);
    if (!record) return fail(std::string(not_installed_text));
    const std::optional<FileList> list = load_file_list(ctx.store.data_dir(), slug, record->build_id);
    if (!list) return fail(std::string(no_file_list_text));
    Throttled progress(ctx.events, slug, phase::verifying);
    const int64_t began = verify_clock_ns();
    Result<VerifyReport> report = verify_game(
        fs::path(record->dir), *list, flag, [&](uint64_t done, uint64_t total) { progress(done, total); }, earlier);
    // Kept for the repair that usually follows: it then reads again only
    // what changed since. Paths that are not UTF-8 cannot be written as
    // JSON text; a report with one is not kept.
    if (report.ok() && earlier == nullptr && ctx.store.writes()) {
        nlohmann::ordered_json j = {{"beganNs", began}, {"damaged", nlohmann::ordered_json::array()}};
        bool plain = true;
        for (const Damage& d : report->damaged) {
            plain = plain && store::to_lossy_utf8(d.path) == d.path;
            j["damaged"].push_back(d.path);
        }
        const fs::path kept = earlier_verify_path(ctx.store.data_dir(), slug, record->build_id);
        if (!plain) {
            os::remove_leftover(kept);
        } else if (Status saved = store::write_atomic(kept, store::dump_compact(j)); !saved.ok()) {
            os::log_ignored("keeping what verify found for " + slug, saved.error());
        }
    }
    return report;
}

}  // namespace

Result<VerifyReport> verify_installed(const InstallContext& ctx, const std::string& slug, const ControlFlag& flag) {
    return verify_with(ctx, slug, flag, nullptr);
}

Result<RepairOutcome> repair_game(const InstallContext& ctx, const std::string& slug, const ControlFlag& flag,
                                  const DownloadTuning& tuning) {
    const std::optional<store::Installed> installed = ctx.store.installed_get(slug);
    if (!installed) return fail(std::string(not_installed_text));
    const std::optional<EarlierVerify> earlier = load_earlier_verify(ctx.store.data_dir(), slug, installed->build_id);
    Result<VerifyReport> report = verify_with(ctx, slug, flag, earlier ? &*earlier : nullptr);
    if (!report.ok()) return report.failure();
    RepairOutcome outcome;
    outcome.status = "repaired";
    if (report->damaged.empty()) return outcome;

    const store::Installed record = *ctx.store.installed_get(slug);
    const std::optional<FileList> list = load_file_list(ctx.store.data_dir(), slug, record.build_id);
    if (!list) return fail(std::string(no_file_list_text));
    Result<nlohmann::ordered_json> data = fetch_manifest(ctx.store, slug, record.platform);
    if (!data.ok()) return data.failure();
    const BuildManifest manifest = read_manifest(*data);
    if (manifest.build_id != record.build_id) {
        outcome.status = "update";
        outcome.version = manifest.version;
        return outcome;
    }

    const fs::path game(record.dir);
    const UniqueFd root{::open(game.c_str(), dir_flags)};
    if (!root) return fail("Could not open the game’s folder: " + os::describe_errno(errno));

    // What needs no bytes first: modes, folders (a file's folder may be
    // among them), links.
    size_t repaired = 0;
    for (const Damage& d : report->damaged) {
        const ListedEntry* e = list->find(d.path);
        if (e == nullptr || has_damaged_bytes(*e, d) || e->kind == ListedKind::Link) continue;
        if (Status s = repair_without_bytes(root.get(), *e); !s.ok()) return s.failure();
        ++repaired;
    }
    const bool needs_bytes = std::any_of(report->damaged.begin(), report->damaged.end(), [&](const Damage& d) {
        const ListedEntry* e = list->find(d.path);
        return e != nullptr && has_damaged_bytes(*e, d);
    });
    std::optional<size_t> placed;
    if (!needs_bytes) placed = 0;
    if (needs_bytes && manifest.archive == "zip" && manifest.size_bytes > 0) {
        Result<std::optional<size_t>> ranged =
            repair_by_ranges(ctx, slug, manifest, root.get(), *list, report->damaged, flag, tuning, outcome.fetched);
        if (!ranged.ok()) return ranged.failure();
        placed = *ranged;
    }
    if (!placed) {
        outcome.whole_build = true;
        Result<size_t> whole = repair_from_whole(ctx, slug, manifest, game, root.get(), *list, report->damaged, flag,
                                                 tuning, outcome.fetched);
        if (!whole.ok()) return whole.failure();
        placed = *whole;
    }
    repaired += *placed;
    // Links last: a folder they lead into may just have been made.
    for (const Damage& d : report->damaged) {
        const ListedEntry* e = list->find(d.path);
        if (e == nullptr || e->kind != ListedKind::Link) continue;
        if (Status s = repair_without_bytes(root.get(), *e); !s.ok()) return s.failure();
        ++repaired;
    }
    outcome.repaired = repaired;
    // What that verify found is mended now.
    if (ctx.store.writes()) os::remove_leftover(earlier_verify_path(ctx.store.data_dir(), slug, record.build_id));
    return outcome;
}

}  // namespace quilmor::install
