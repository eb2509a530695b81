#include "install/unpack_entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "install/zip_data.hpp"
#include "install/zip_directory.hpp"
#include "os/files.hpp"
#include "os/sys_error.hpp"

namespace quilmor::install::unpack {

namespace fs = std::filesystem;
using os::UniqueFd;

namespace {

// True for a ZIP holding no entries at all: only the end-of-central-directory
// record (and perhaps a comment). libarchive's central-directory reader does
// not recognise such a file, though every ZIP tool writes it for an empty
// archive.
bool is_empty_zip(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 22 || st.st_size > 22 + 65535) return false;
    unsigned char r[22];
    if (os::pread_full(fd, r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return false;
    const auto u16 = [&](size_t off) { return static_cast<unsigned>(r[off] | (r[off + 1] << 8)); };
    // The record (entries on this disk, entries in all, comment length) and
    // its comment make up the whole file.
    return std::memcmp(r, "PK\x05\x06", 4) == 0 && u16(8) == 0 && u16(10) == 0 &&
           st.st_size == static_cast<off_t>(22) + static_cast<off_t>(u16(20));
}

// Unpacks one file entry of a ZIP through our own data reader.
Status unpack_zip_file(ZipDataReader& reader, const ZipEntry& e, mode_t perm, size_t index, int root,
                       const std::vector<std::string>& parts, Budget& budget, Digests& digests) {
    if (!budget.fits(e.size) || !budget.take(budget.block())) return no_space();
    Result<UniqueFd> fd = create_entry_file(root, parts);
    if (!fd.ok()) return fd.failure();
    FileHash hash;
    const int out = fd->get();
    Status written = reader.read(e, [&](std::string_view bytes, uint64_t offset) -> Status {
        if (!budget.take(bytes.size())) return no_space();
        if (const int err = os::pwrite_all(out, bytes, static_cast<off_t>(offset)); err != 0) {
            return fail(os::describe_errno(err));
        }
        hash.add(bytes, offset);
        return ok_status();
    });
    return finish_entry_file(std::move(*fd), std::move(written), hash, index, digests, file_permissions(perm),
                             std::nullopt);
}

// ZIP archives below this size unpack on one thread: a second one would
// cost more than it saves.
constexpr uint64_t parallel_zip_bytes = 16 * 1024 * 1024;

// ZIP: every name is checked first, from the headers alone, and the layout
// settled before anything is written; then the folders are made, the files
// unpacked by two threads, each with a reader of its own that seeks past the
// other's entries, and the links made last. Inflating is what an install
// waits for most, and ZIP entries can be inflated independently.
// What the archive reader said of an entry, to hold our own reading of the
// directory against.
struct ReaderSaw {
    std::string name;
    mode_t perm;
};

// The directory by our own reader, in the order the archive reader gives the
// entries (that of their data in the file), when the two agree on every
// entry and every file can be read by ZipDataReader; none otherwise, and the
// archive reader unpacks the build alone.
std::optional<std::vector<ZipEntry>> direct_directory(int fd, uint64_t size, const std::vector<ReaderSaw>& saw) {
    Result<std::vector<ZipEntry>> entries = read_zip_directory(
        [fd](uint64_t first, uint64_t length) -> Result<std::string> {
            std::string out(length, '\0');
            if (os::pread_full(fd, out.data(), length, static_cast<off_t>(first)) != static_cast<ssize_t>(length)) {
                return fail(std::string(broken_directory_text));
            }
            return out;
        },
        size);
    if (!entries.ok() || entries->size() != saw.size()) return std::nullopt;
    std::stable_sort(entries->begin(), entries->end(),
                     [](const ZipEntry& x, const ZipEntry& y) { return x.offset < y.offset; });
    for (size_t i = 0; i < saw.size(); ++i) {
        if ((*entries)[i].name != saw[i].name) return std::nullopt;
    }
    return std::move(*entries);
}

}  // namespace

Status unpack_zip(const fs::path& part, int root, Layout& layout, Budget& budget, Digests& digests) {
    std::vector<ReaderSaw> saw;
    {
        Reader reader(part, Kind::Zip);
        if (reader.error()) {
            // libarchive does not recognise the 22-byte archive of no entries.
            const UniqueFd fd{::open(part.c_str(), O_RDONLY | O_CLOEXEC)};
            return fd && is_empty_zip(fd.get()) ? ok_status() : fail(*reader.error());
        }
        for (size_t index = 0;; ++index) {
            Result<archive_entry*> entry = reader.next();
            if (!entry.ok()) return entry.failure();
            if (*entry == nullptr) break;
            saw.push_back({archive_entry_pathname(*entry), archive_entry_perm(*entry)});
            Result<Plan> plan = plan_entry(reader.get(), *entry, Kind::Zip);
            if (!plan.ok()) return plan.failure();
            // Nothing is on disk yet: what a later entry displaces is simply
            // never written.
            if (auto displaced = claim(layout, *plan, index); !displaced.ok()) return displaced.failure();
        }
    }

    struct FileJob {
        size_t index;
        const std::vector<std::string>* parts;
        uint64_t size;
    };
    std::vector<FileJob> files;
    uint64_t declared = 0;
    for (const auto& [key, node] : layout.nodes()) {
        if (node.kind == NodeKind::File) {
            files.push_back({node.entry, &node.parts, node.size});
            declared += node.size + budget.block();
        }
    }
    std::sort(files.begin(), files.end(), [](const FileJob& x, const FileJob& y) { return x.index < y.index; });
    // The sizes come from the central directory; what does not fit is
    // refused before a byte is written.
    if (!budget.fits(declared)) return no_space();
    // Folders that hold a file are made by the threads on the file's way,
    // side by side with the unpacking; only those with no file below them
    // are made here.
    std::set<std::string> on_a_files_way;
    for (const auto& file : files) {
        const auto folder = folder_of(*file.parts);
        for (size_t n = folder.size(); n > 0; --n) {
            if (!on_a_files_way.insert(joined(folder.first(n))).second) break;
        }
    }
    for (const auto& [key, node] : layout.nodes()) {
        if (node.kind != NodeKind::Folder || on_a_files_way.contains(joined(node.parts))) continue;
        if (Result<UniqueFd> made = open_folder(root, node.parts); !made.ok()) return made.failure();
    }

    const UniqueFd zip_fd{::open(part.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!zip_fd) return fail(os::describe_errno(errno));
    struct stat zip_stat {};
    if (::fstat(zip_fd.get(), &zip_stat) != 0) return fail(os::describe_errno(errno));
    std::optional<std::vector<ZipEntry>> direct =
        direct_directory(zip_fd.get(), static_cast<uint64_t>(zip_stat.st_size), saw);
    if (direct) {
        for (const FileJob& file : files) {
            const ZipEntry& e = (*direct)[file.index];
            if (!zip_data_readable(e) || e.size != file.size) {
                direct.reset();
                break;
            }
        }
    }

    const unsigned workers = declared >= parallel_zip_bytes && files.size() >= 2 ? 2 : 1;
    // The threads take the files in archive order, each the next one not yet
    // taken, so both stay busy to the end: what a file costs depends on how
    // well it compresses as much as on its size, and neither is known well
    // enough to share the work out beforehand.
    std::atomic<size_t> next_job{0};

    std::atomic<bool> failed{false};
    std::mutex error_lock;
    std::optional<std::string> first_error;
    const auto record = [&](std::string text) {
        std::lock_guard lock(error_lock);
        if (!first_error) first_error = std::move(text);
        failed = true;
    };
    const auto work_direct = [&] {
        ZipDataReader reader(zip_fd.get(), static_cast<uint64_t>(zip_stat.st_size));
        while (!failed) {
            const size_t job = next_job.fetch_add(1);
            if (job >= files.size()) return;
            const size_t index = files[job].index;
            if (Status s = unpack_zip_file(reader, (*direct)[index], saw[index].perm, index, root, *files[job].parts,
                                           budget, digests);
                !s.ok()) {
                return record(s.error());
            }
        }
    };
    const auto work_by_reader = [&] {
        // The locale is per thread.
        Utf8LocaleScope utf8;
        Reader reader(part, Kind::Zip);
        if (reader.error()) return record(*reader.error());
        size_t index = 0;
        while (!failed) {
            const size_t job = next_job.fetch_add(1);
            if (job >= files.size()) return;
            // Past the entries the other thread took or that are not files.
            Result<archive_entry*> entry = fail("");
            do {
                entry = reader.next();
                if (!entry.ok()) return record(entry.error());
                if (*entry == nullptr) return;
            } while (index++ != files[job].index);
            if (Status s = unpack_file(reader.get(), *entry, files[job].index, root, *files[job].parts, Kind::Zip,
                                       budget, digests);
                !s.ok()) {
                return record(s.error());
            }
        }
    };
    const auto work = [&] {
        if (direct) {
            work_direct();
        } else {
            work_by_reader();
        }
    };
    if (workers > 1) {
        std::thread helper(work);
        work();
        helper.join();
    } else {
        work();
    }
    if (first_error) return fail(*first_error);
    return make_links(root, layout, budget);
}

}  // namespace quilmor::install::unpack
