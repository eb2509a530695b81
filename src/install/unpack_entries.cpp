#include "install/unpack_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/dir_entries.hpp"
#include "os/files.hpp"
#include "os/sys_error.hpp"
#include "os/text.hpp"

namespace quilmor::install::unpack {

namespace fs = std::filesystem;
using os::UniqueFd;

Status no_space() { return fail(os::describe_errno(ENOSPC)); }

Result<UniqueFd> open_folder(int root, std::span<const std::string> parts) {
    UniqueFd dir = os::open_folder_at(root, parts, os::Missing::Make);
    if (!dir) return fail(os::describe_errno(errno));
    return dir;
}

mode_t file_permissions(mode_t archived) {
    const mode_t perms = archived & 0755;
    return perms == 0 ? 0644 : perms;
}

std::optional<std::string> unsupported_zip_method(archive* a) {
    const char* name = archive_format_name(a);
    if (name == nullptr) return std::nullopt;
    const std::string_view n(name);
    const auto open = n.find('(');
    const auto close = n.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    const std::string_view method = n.substr(open + 1, close - open - 1);
    if (method == "uncompressed" || method == "deflation") return std::nullopt;
    return "Unsupported ZIP compression method: " + std::string(method);
}

Status write_entry_data(archive* a, int fd, Budget& budget, WriteBehind* behind, FileHash* hash) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return ok_status();
        // libarchive reports a CRC mismatch as a mere warning; for us the
        // entry is broken.
        if (r != ARCHIVE_OK) return fail(archive_error(a, "cannot read the archive entry"));
        if (size == 0) continue;
        if (!budget.take(size)) return no_space();
        const std::string_view bytes(static_cast<const char*>(block), size);
        if (behind != nullptr) {
            if (Status s = behind->write(bytes, static_cast<off_t>(offset)); !s.ok()) return s;
        } else if (const int err = os::pwrite_all(fd, bytes, static_cast<off_t>(offset)); err != 0) {
            return fail(os::describe_errno(err));
        }
        if (hash != nullptr) hash->add(bytes, static_cast<uint64_t>(offset));
    }
}

Result<UniqueFd> create_entry_file(int root, const std::vector<std::string>& parts) {
    Result<UniqueFd> folder = open_folder(root, folder_of(parts));
    if (!folder.ok()) return folder.failure();
    // O_EXCL with O_NOFOLLOW: whatever an earlier entry left at this name was
    // removed when this one claimed it, so anything found there now, a link
    // above all, is refused rather than written through.
    UniqueFd fd{
        ::openat(folder->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!fd.valid()) return fail(os::describe_errno(errno));
    return fd;
}

Status finish_entry_file(UniqueFd fd, Status written, FileHash& hash, size_t index, Digests& digests, mode_t mode,
                         std::optional<timespec> mtime) {
    if (written.ok()) digests.put(index, hash.finish(), mode);
    if (written.ok() && ::fchmod(fd.get(), mode) != 0) written = fail(os::describe_errno(errno));
    if (written.ok() && mtime) {
        const timespec times[2] = {{0, UTIME_NOW}, *mtime};
        if (::futimens(fd.get(), times) != 0) written = fail(os::describe_errno(errno));
    }
    if (const int err = fd.close(); err != 0 && written.ok()) written = fail(os::describe_errno(err));
    return written;
}

Status unpack_file(archive* a, archive_entry* entry, size_t index, int root, const std::vector<std::string>& parts,
                   Kind kind, Budget& budget, Digests& digests, WriteBehind* behind) {
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        !budget.fits(static_cast<uint64_t>(archive_entry_size(entry)))) {
        return no_space();
    }
    if (!budget.take(budget.block())) return no_space();
    Result<UniqueFd> fd = create_entry_file(root, parts);
    if (!fd.ok()) return fd.failure();
    const mode_t mode = file_permissions(archive_entry_perm(entry));
    // TAR keeps the entry's modification time; ZIP files get the time of
    // unpacking.
    std::optional<timespec> mtime;
    if (kind == Kind::TarGz && archive_entry_mtime_is_set(entry)) {
        mtime = timespec{static_cast<time_t>(archive_entry_mtime(entry)),
                         static_cast<long>(archive_entry_mtime_nsec(entry))};
    }
    if (behind != nullptr) {
        const int raw = fd->get();
        if (Status s = behind->begin(std::move(*fd), index, digests); !s.ok()) return s;
        if (Status s = write_entry_data(a, raw, budget, behind, nullptr); !s.ok()) return s;
        return behind->end(mode, mtime);
    }
    FileHash hash;
    Status written = write_entry_data(a, fd->get(), budget, nullptr, &hash);
    return finish_entry_file(std::move(*fd), std::move(written), hash, index, digests, mode, mtime);
}

Result<Plan> plan_entry(archive* a, archive_entry* entry, Kind kind) {
    const std::string name(archive_entry_pathname(entry));
    if (kind == Kind::Zip && name.starts_with("__MACOSX/")) return Plan{};
    if (!safe_join(fs::path(), name)) return fail(std::string(kind == Kind::Zip ? zip_unsafe_text : tar_unsafe_text));

    Plan plan;
    plan.parts = name_parts(name);
    // The marker's name at the top is ours, there from the start of the
    // unpacking; whatever the build has there (it would be replaced by the
    // marker anyway) is skipped.
    if (!plan.parts.empty() && os::ascii_lower(plan.parts[0]) == marker_name) return Plan{};
    const mode_t type = archive_entry_filetype(entry);
    const bool is_dir = type == AE_IFDIR || (kind == Kind::Zip && (name.ends_with('/') || name.ends_with('\\')));
    if (is_dir) {
        plan.action = Plan::Action::Folder;
        return plan;
    }
    // A file or link named like the staging folder itself ("./") has
    // nowhere to go.
    if (plan.parts.empty()) return plan;
    if (type == AE_IFLNK && archive_entry_hardlink(entry) == nullptr) {
        const char* target = archive_entry_symlink(entry);
        // Linux builds ship versioned library links and links to their start
        // scripts; a link that leads anywhere else is skipped.
        plan.action = target != nullptr && target_stays_inside(folder_of(plan.parts), target)
                          ? Plan::Action::Link
                          : Plan::Action::RefusedLink;
        if (target != nullptr) plan.target = target;
        return plan;
    }
    // Hard links, devices, FIFOs and sparse files are not part of a game we
    // can vouch for; they are skipped, though their folders are made.
    if (type != AE_IFREG || archive_entry_hardlink(entry) != nullptr || archive_entry_sparse_count(entry) != 0) {
        return plan;
    }
    if (kind == Kind::Zip) {
        if (auto unsupported = unsupported_zip_method(a)) return fail(std::move(*unsupported));
    }
    plan.action = Plan::Action::File;
    const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    plan.size = size > 0 ? static_cast<uint64_t>(size) : 0;
    return plan;
}

Result<std::vector<Layout::Node>> claim(Layout& layout, const Plan& plan, size_t entry) {
    const std::string name = joined(plan.parts);
    switch (plan.action) {
        case Plan::Action::RefusedLink:
            layout.refuse_link(plan.parts);
            [[fallthrough]];
        case Plan::Action::Skip:
            return layout.claim(folder_of(plan.parts), NodeKind::Folder, name, entry);
        case Plan::Action::Folder:
            return layout.claim(plan.parts, NodeKind::Folder, name, entry);
        case Plan::Action::File:
            return layout.claim(plan.parts, NodeKind::File, name, entry, plan.size);
        case Plan::Action::Link:
            return layout.claim(plan.parts, NodeKind::Link, name, entry, 0, plan.target);
    }
    return std::vector<Layout::Node>{};
}

Status make_links(int root, const Layout& layout, Budget& budget) {
    for (const auto& [key, node] : layout.nodes()) {
        if (node.kind != NodeKind::Link || !resolves_inside(layout, node)) continue;
        // A link takes the room of its target's text, not of what it names.
        if (!budget.take(node.target.size())) return no_space();
        Result<UniqueFd> folder = open_folder(root, folder_of(node.parts));
        if (!folder.ok()) return folder.failure();
        if (::symlinkat(node.target.c_str(), folder->get(), node.parts.back().c_str()) != 0) {
            return fail(os::describe_errno(errno));
        }
    }
    return ok_status();
}

}  // namespace quilmor::install::unpack
