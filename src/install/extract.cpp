#include "install/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "install/hash.hpp"
#include "install/paths.hpp"
#include "install/unpack_entries.hpp"
#include "install/zip_data.hpp"
#include "install/zip_directory.hpp"
#include "os/archive_owners.hpp"
#include "os/crash_point.hpp"
#include "os/files.hpp"
#include "os/log.hpp"
#include "os/sys_error.hpp"
#include "os/text.hpp"
#include "os/unique_fd.hpp"
#include "os/volume.hpp"

namespace quilmor::install {

namespace fs = std::filesystem;

using namespace unpack;

namespace {

// The most an unpacking leaves free on its volume: a hundredth of it, up to this.
constexpr uint64_t max_reserve_bytes = 64ull * 1024 * 1024;

Status create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(os::describe(ec));
    return ok_status();
}

// Whether the file system holding the staging folder folds case, asked of
// the file system itself: a file made under a lower-case name is looked up
// under its upper-case twin. Its type cannot tell: ext4 folds case per
// folder when asked to, and a FUSE file system may do as it likes. The
// folder is new and empty, so the name is free.
Result<bool> folds_case(int root) {
    constexpr const char* lower = ".quilmor-case-probe";
    constexpr const char* upper = ".QUILMOR-CASE-PROBE";
    UniqueFd probe{::openat(root, lower, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!probe.valid()) return fail(os::describe_errno(errno));
    struct stat made {};
    struct stat twin {};
    const bool folds = ::fstat(probe.get(), &made) == 0 && ::fstatat(root, upper, &twin, AT_SYMLINK_NOFOLLOW) == 0 &&
                       made.st_dev == twin.st_dev && made.st_ino == twin.st_ino;
    ::unlinkat(root, lower, 0);
    return folds;
}

// What the layout put on disk, as the build's file list: every folder, every
// file with the digest its unpacking computed, and the links that were made.
// The marker is ours, not the build's.
Result<FileList> list_of(const Layout& layout, const Digests& digests) {
    FileList list;
    for (const auto& [key, node] : layout.nodes()) {
        ListedEntry e;
        e.path = joined(node.parts);
        if (e.path == marker_name) continue;
        switch (node.kind) {
            case NodeKind::Folder:
                e.kind = ListedKind::Folder;
                break;
            case NodeKind::Link:
                if (!resolves_inside(layout, node)) continue;
                e.kind = ListedKind::Link;
                e.target = node.target;
                break;
            case NodeKind::File: {
                const std::optional<Digests::Digest> digest = digests.get(node.entry);
                if (!digest) return fail("cannot read the archive entry " + node.entry_name);
                e.kind = ListedKind::File;
                e.size = node.size;
                e.mode = digest->mode;
                e.sha256 = digest->sha256;
                break;
            }
        }
        list.entries.push_back(std::move(e));
    }
    std::sort(list.entries.begin(), list.entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.path < b.path; });
    return list;
}

Status unpack_archive(const fs::path& part, const fs::path& staging, Kind kind, NameCase name_case, Budget& budget,
                      const GrowingFile* grown, FileList* listed) {
    Utf8LocaleScope utf8;
    UniqueFd root{::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (!root.valid()) return fail(os::describe_errno(errno));
    bool folds = name_case == NameCase::Insensitive;
    if (name_case == NameCase::Probe) {
        Result<bool> probed = folds_case(root.get());
        if (!probed.ok()) return probed.failure();
        folds = *probed;
    }
    Layout layout(kind, folds);
    Digests digests;
    Status unpacked = kind == Kind::Zip ? unpack_zip(part, root.get(), layout, budget, digests)
                                        : unpack_tar(part, root.get(), layout, budget, digests, grown);
    if (!unpacked.ok() || listed == nullptr) return unpacked;
    Result<FileList> list = list_of(layout, digests);
    if (!list.ok()) return list.failure();
    *listed = std::move(*list);
    return ok_status();
}

// A build of one file: copied through our hands rather than by the kernel,
// as its digest is wanted and the bytes pass through either way.
Status copy_single(const fs::path& part, const fs::path& target, Budget& budget, FileList* listed) {
    const UniqueFd in{::open(part.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!in) return fail(os::describe_errno(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return fail(os::describe_errno(errno));
    if (!budget.take(static_cast<uint64_t>(st.st_size))) return no_space();
    constexpr mode_t mode = 0644;
    UniqueFd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode)};
    if (!out) return fail(os::describe_errno(errno));
    Status outcome = ok_status();
    FileHash hash;
    uint64_t copied = 0;
    std::vector<char> buffer(read_block_size);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            outcome = fail(os::describe_errno(errno));
            break;
        }
        if (n == 0) break;
        const std::string_view bytes(buffer.data(), static_cast<size_t>(n));
        if (const int err = os::write_all(out.get(), bytes); err != 0) {
            outcome = fail(os::describe_errno(err));
            break;
        }
        hash.add(bytes, copied);
        copied += bytes.size();
    }
    // The copy is only whole once the close has said so.
    if (const int err = out.close(); err != 0 && outcome.ok()) outcome = fail(os::describe_errno(err));
    if (outcome.ok() && listed != nullptr) {
        ListedEntry e;
        e.path = target.filename().string();
        e.kind = ListedKind::File;
        e.size = copied;
        e.mode = mode;
        e.sha256 = hash.finish();
        listed->entries = {std::move(e)};
    }
    return outcome;
}

void write_marker(const fs::path& staging) {
    const fs::path path = staging / std::string(marker_name);
    // An archive may bring a ".quilmor" of its own, a link even; the marker
    // takes its place rather than being written through it.
    ::unlink(path.c_str());
    // Without the marker the game installs all the same; only a later
    // install over it will not know the folder for ours.
    if (const int err = os::write_file(path, marker_text, O_EXCL | O_NOFOLLOW, 0644); err != 0) {
        os::log_ignored("writing the install marker " + path.string(), os::describe_errno(err));
    }
}

}  // namespace

namespace {

Status extract_kind(const fs::path& part, const fs::path& staging, Kind kind, std::string_view file_name,
                    const ExtractLimits& limits, const GrowingFile* grown, FileList* listed) {
    std::error_code ec;
    // symlink_status: a link left at the staging path is removed, not followed.
    if (fs::exists(fs::symlink_status(staging, ec))) {
        fs::remove_all(staging, ec);
        if (ec) return fail(os::describe(ec));
    }
    if (Status made = create_dirs(staging); !made.ok()) return made;
    // Marked ours before the first entry: a crash while unpacking leaves a
    // folder that start-up knows for ours and removes, so no file whose
    // build was never checked outlives a restart.
    write_marker(staging);

    const std::optional<os::VolumeSpace> volume = os::volume_space(staging);
    uint64_t space = UINT64_MAX;
    if (limits.space) {
        space = *limits.space;
    } else if (volume) {
        // The volume keeps some room of its own: after a game that fills it
        // to the last block, neither the launcher's records nor any other
        // program's files could be saved.
        const uint64_t reserve = std::min<uint64_t>(volume->total_bytes / 100, max_reserve_bytes);
        const uint64_t kept = reserve + limits.pending_bytes;
        space = volume->free_bytes > kept ? volume->free_bytes - kept : 0;
    }
    Budget budget(space, volume && volume->block_bytes > 0 ? volume->block_bytes : os::VolumeSpace{}.block_bytes);

    Status unpacked = ok_status();
    if (kind == Kind::Single) {
        const auto name = last_component(file_name);
        unpacked = copy_single(part, name ? staging / *name : staging, budget, listed);
    } else {
        unpacked = unpack_archive(part, staging, kind, limits.name_case, budget, grown, listed);
    }
    if (!unpacked.ok()) {
        // Whatever was unpacked is of no use, and after a full disk it is
        // what keeps the disk full. The build file stays: Resume unpacks it
        // again without downloading it.
        os::remove_leftover(staging);
        return unpacked;
    }
    write_marker(staging);
    return ok_status();
}

}  // namespace

Status extract_build(const fs::path& part, const fs::path& staging, std::string_view archive_kind,
                     std::string_view file_name, const ExtractLimits& limits, FileList* listed) {
    const Kind kind = archive_kind == "zip" ? Kind::Zip : archive_kind == "tar.gz" ? Kind::TarGz : Kind::Single;
    return extract_kind(part, staging, kind, file_name, limits, nullptr, listed);
}

Status extract_growing_build(const fs::path& part, const GrowingFile& grown, const fs::path& staging,
                             const ExtractLimits& limits, FileList* listed) {
    Status s = extract_kind(part, staging, Kind::TarGz, "", limits, &grown, listed);
    // The gzip reader words a source that stops as a stream that was cut
    // short; the reason is the download's.
    if (!s.ok() && grown.abandoned()) return fail(std::string(download_stopped_text));
    return s;
}

void GrowingFile::grew(uint64_t on_disk) {
    {
        std::lock_guard lock(m_lock);
        m_on_disk = std::max(m_on_disk, on_disk);
    }
    m_changed.notify_all();
}

void GrowingFile::complete() {
    {
        std::lock_guard lock(m_lock);
        m_complete = true;
    }
    m_changed.notify_all();
}

void GrowingFile::abandon() {
    {
        std::lock_guard lock(m_lock);
        m_abandoned = true;
    }
    m_changed.notify_all();
}

bool GrowingFile::abandoned() const {
    std::lock_guard lock(m_lock);
    return m_abandoned;
}

std::optional<uint64_t> GrowingFile::wait_beyond(uint64_t offset) const {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_abandoned || m_complete || m_on_disk > offset; });
    if (m_abandoned) return std::nullopt;
    return std::max(m_on_disk, offset);
}

}  // namespace quilmor::install
