#include "install/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "install/hash.hpp"
#include "install/paths.hpp"
#include "os/sys_error.hpp"
#include "os/volume.hpp"

namespace quilmor::install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view zip_unsafe_text = "ZIP contains unsafe paths";
constexpr std::string_view tar_unsafe_text = "Archive contains unsafe paths";

enum class Kind { zip, tar_gz, single };

// Entry names in archives are UTF-8 nowadays. libarchive converts them to
// the thread's locale, and in the "C" locale a command-line run starts with,
// every non-ASCII name would fail to convert. Unpacking therefore runs in
// a UTF-8 locale of its own, on this thread only.
class Utf8LocaleScope {
  public:
    Utf8LocaleScope() {
        static const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8 != static_cast<locale_t>(nullptr)) m_previous = uselocale(utf8);
    }
    ~Utf8LocaleScope() {
        if (m_previous != static_cast<locale_t>(nullptr)) uselocale(m_previous);
    }
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

  private:
    locale_t m_previous = static_cast<locale_t>(nullptr);
};

std::vector<std::string> name_parts(std::string_view name) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            std::string_view part = name.substr(start, i - start);
            if (!part.empty() && part != ".") out.emplace_back(part);
            start = i + 1;
        }
    }
    return out;
}

// Every path the archive has put in the staging folder, case folded. Two
// names that differ only in case would overwrite each other on a
// case-insensitive volume, and a second entry of the same name would
// silently replace the first; both are refused, as is a file standing
// where a folder is needed or the reverse.
class NameBook {
  public:
    bool add(const std::vector<std::string>& parts, bool last_is_dir) {
        std::string folded;
        std::string exact;
        for (size_t i = 0; i < parts.size(); ++i) {
            folded += '/';
            folded += lower_text(parts[i]);
            exact += '/';
            exact += parts[i];
            const bool is_dir = i + 1 < parts.size() || last_is_dir;
            auto [it, inserted] = m_nodes.try_emplace(folded, Node{exact, is_dir});
            if (inserted) continue;
            if (it->second.exact != exact || !it->second.is_dir || !is_dir) return false;
        }
        return true;
    }

  private:
    struct Node {
        std::string exact;
        bool is_dir;
    };
    std::unordered_map<std::string, Node> m_nodes;
};

class Budget {
  public:
    explicit Budget(uint64_t space) : m_space(space) {}
    // Takes `bytes` from what is left; false (nothing taken) when they do not fit.
    bool take(uint64_t bytes) {
        if (bytes > m_space - m_used) return false;
        m_used += bytes;
        return true;
    }
    bool fits(uint64_t bytes) const { return bytes <= m_space - m_used; }

  private:
    uint64_t m_space;
    uint64_t m_used = 0;
};

Status no_space() { return fail(os::describe_errno(ENOSPC)); }

Status create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(os::describe(ec));
    return ok_status();
}

bool pwrite_all(int fd, const char* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Permissions an unpacked file gets: the archive's, without set-id, sticky
// or group- and world-writable bits. Archivers that record no permissions
// at all write 0, which would leave the owner unable to read the file.
mode_t file_permissions(mode_t archived) {
    const mode_t perms = archived & 0755;
    return perms == 0 ? 0644 : perms;
}

std::string archive_error(archive* a, std::string_view fallback) {
    const char* text = archive_error_string(a);
    return text != nullptr ? std::string(text) : std::string(fallback);
}

// libarchive names the entry's compression in the format name, for example
// "ZIP 2.0 (deflation)". We install only stored and Deflate entries: the
// formats every ZIP tool writes and the ones a build host is expected to use.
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

// True for a ZIP holding no entries at all: only the end-of-central-directory
// record (and perhaps a comment). libarchive's central-directory reader does
// not recognise such a file, though every ZIP tool writes it for an empty
// archive.
bool is_empty_zip(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_size < 22 || st.st_size > 22 + 65535) return false;
    unsigned char r[22];
    if (::pread(fd, r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return false;
    const auto u16 = [&](size_t off) { return static_cast<unsigned>(r[off] | (r[off + 1] << 8)); };
    // The record (entries on this disk, entries in all, comment length) and
    // its comment make up the whole file.
    return std::memcmp(r, "PK\x05\x06", 4) == 0 && u16(8) == 0 && u16(10) == 0 &&
           st.st_size == static_cast<off_t>(22 + u16(20));
}

// Copies the entry's data into the open file, block by block as libarchive
// decompresses it, charging every byte to the budget first.
Status write_entry_data(archive* a, int fd, Budget& budget) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return ok_status();
        if (r < ARCHIVE_WARN) return fail(archive_error(a, "cannot read the archive entry"));
        if (size == 0) continue;
        if (!budget.take(size)) return no_space();
        if (!pwrite_all(fd, static_cast<const char*>(block), size, static_cast<off_t>(offset))) {
            return fail(os::describe_errno(errno));
        }
    }
}

Status unpack_file(archive* a, archive_entry* entry, const fs::path& target, Kind kind, Budget& budget) {
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        !budget.fits(static_cast<uint64_t>(archive_entry_size(entry)))) {
        return no_space();
    }
    // O_NOFOLLOW: nothing in a fresh staging folder should be a link, and if
    // something put one there we will not write through it.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os::describe_errno(errno));
    Status written = write_entry_data(a, fd, budget);
    if (written.ok() && ::fchmod(fd, file_permissions(archive_entry_perm(entry))) != 0) {
        written = fail(os::describe_errno(errno));
    }
    // TAR keeps the entry's modification time; ZIP files get the time of
    // unpacking.
    if (written.ok() && kind == Kind::tar_gz && archive_entry_mtime_is_set(entry)) {
        const timespec times[2] = {{0, UTIME_NOW},
                                   {static_cast<time_t>(archive_entry_mtime(entry)),
                                    static_cast<long>(archive_entry_mtime_nsec(entry))}};
        if (::futimens(fd, times) != 0) written = fail(os::describe_errno(errno));
    }
    if (::close(fd) != 0 && written.ok()) written = fail(os::describe_errno(errno));
    return written;
}

Status unpack_archive(const fs::path& part, const fs::path& staging, Kind kind, Budget& budget) {
    const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os::describe_errno(errno));

    if (kind == Kind::zip && is_empty_zip(fd)) {
        ::close(fd);
        return ok_status();
    }

    Utf8LocaleScope utf8;
    archive* a = archive_read_new();
    if (kind == Kind::zip) {
        // The seekable reader goes by the central directory, the archive's
        // own table of contents, rather than trusting local headers.
        archive_read_support_format_zip_seekable(a);
    } else {
        archive_read_support_filter_gzip(a);
        archive_read_support_format_tar(a);
    }
    const std::string_view unsafe_text = kind == Kind::zip ? zip_unsafe_text : tar_unsafe_text;

    Status outcome = ok_status();
    if (archive_read_open_fd(a, fd, read_block_size) != ARCHIVE_OK) {
        outcome = fail(kind == Kind::zip ? "Not a valid ZIP: " + archive_error(a, "cannot read the archive")
                                         : archive_error(a, "cannot read the archive"));
    }

    NameBook names;
    bool first = true;
    while (outcome.ok()) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) break;
        const char* raw_name = entry != nullptr ? archive_entry_pathname(entry) : nullptr;
        if (r < ARCHIVE_WARN || raw_name == nullptr) {
            std::string text = archive_error(a, "cannot read the archive");
            // The first header is where the central directory is read.
            if (kind == Kind::zip && first) text = "Not a valid ZIP: " + text;
            outcome = fail(std::move(text));
            break;
        }
        first = false;
        if (kind == Kind::tar_gz && archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) {
            outcome = fail("Archive is not gzip-compressed");
            break;
        }
        const std::string name(raw_name);
        if (kind == Kind::zip && name.starts_with("__MACOSX/")) continue;

        const auto target = safe_join(staging, name);
        if (!target) {
            outcome = fail(std::string(unsafe_text));
            break;
        }
        const std::vector<std::string> parts = name_parts(name);
        const mode_t type = archive_entry_filetype(entry);
        const bool is_dir =
            type == AE_IFDIR || (kind == Kind::zip && (name.ends_with('/') || name.ends_with('\\')));
        // Links, devices, FIFOs and sparse files are not part of a game we
        // can vouch for; they are skipped, though their folders are made.
        const bool is_file = !is_dir && type == AE_IFREG && archive_entry_hardlink(entry) == nullptr &&
                             archive_entry_sparse_count(entry) == 0;

        if (is_dir) {
            if (!names.add(parts, true)) {
                outcome = fail(std::string(unsafe_text));
                break;
            }
            outcome = create_dirs(*target);
            continue;
        }
        std::vector<std::string> folders(parts.begin(), parts.end() - (parts.empty() ? 0 : 1));
        if (!names.add(folders, true) || (is_file && !parts.empty() && !names.add(parts, false))) {
            outcome = fail(std::string(unsafe_text));
            break;
        }
        outcome = create_dirs(target->parent_path());
        if (!outcome.ok() || !is_file) continue;
        if (kind == Kind::zip) {
            if (auto unsupported = unsupported_zip_method(a)) {
                outcome = fail(std::move(*unsupported));
                break;
            }
        }
        outcome = unpack_file(a, entry, *target, kind, budget);
    }
    archive_read_free(a);
    ::close(fd);
    return outcome;
}

Status copy_single(const fs::path& part, const fs::path& target, Budget& budget) {
    const int in = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(os::describe_errno(errno));
    struct stat st{};
    if (::fstat(in, &st) != 0) {
        const int err = errno;
        ::close(in);
        return fail(os::describe_errno(err));
    }
    if (!budget.take(static_cast<uint64_t>(st.st_size))) {
        ::close(in);
        return no_space();
    }
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return fail(os::describe_errno(err));
    }
    Status outcome = ok_status();
    // The kernel copies (and may share extents) without the bytes passing
    // through us; file systems that cannot do it get a plain copy.
    bool plain = false;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0) continue;
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
            plain = true;
        } else {
            outcome = fail(os::describe_errno(errno));
        }
        break;
    }
    if (plain) {
        // copy_file_range moved both file offsets along with what it did
        // copy, so the plain copy carries on from there.
        std::vector<char> buffer(read_block_size);
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                outcome = fail(os::describe_errno(errno));
                break;
            }
            if (n == 0) break;
            const off_t at = ::lseek(out, 0, SEEK_CUR);
            if (at < 0 || !pwrite_all(out, buffer.data(), static_cast<size_t>(n), at) ||
                ::lseek(out, n, SEEK_CUR) < 0) {
                outcome = fail(os::describe_errno(errno));
                break;
            }
        }
    }
    ::close(in);
    if (::close(out) != 0 && outcome.ok()) outcome = fail(os::describe_errno(errno));
    return outcome;
}

void write_marker(const fs::path& staging) {
    const fs::path path = staging / std::string(marker_name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)pwrite_all(fd, marker_text.data(), marker_text.size(), 0);
    ::close(fd);
}

}  // namespace

Status extract_build(const fs::path& part, const fs::path& staging, std::string_view archive_kind,
                     std::string_view file_name, const ExtractLimits& limits) {
    std::error_code ec;
    // symlink_status: a link left at the staging path is removed, not followed.
    if (fs::exists(fs::symlink_status(staging, ec))) {
        fs::remove_all(staging, ec);
        if (ec) return fail(os::describe(ec));
    }
    if (Status made = create_dirs(staging); !made.ok()) return made;

    uint64_t space = 0;
    if (limits.space) {
        space = *limits.space;
    } else if (auto volume = os::volume_space(staging)) {
        space = volume->free_bytes;
    } else {
        space = UINT64_MAX;
    }
    Budget budget(space);

    const Kind kind = archive_kind == "zip" ? Kind::zip : archive_kind == "tar.gz" ? Kind::tar_gz : Kind::single;
    Status unpacked = ok_status();
    if (kind == Kind::single) {
        const auto name = last_component(file_name);
        unpacked = copy_single(part, name ? staging / *name : staging, budget);
    } else {
        unpacked = unpack_archive(part, staging, kind, budget);
    }
    if (!unpacked.ok()) return unpacked;
    write_marker(staging);
    return ok_status();
}

}  // namespace quilmor::install
