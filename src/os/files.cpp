#include "os/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "os/log.hpp"
#include "os/sys_error.hpp"
#include "os/unique_fd.hpp"

namespace quilmor::os {

std::optional<std::string> read_file(const std::filesystem::path& path, size_t max_bytes) {
    // O_NONBLOCK so that opening a FIFO with no writer returns at once; the
    // fstat then turns away everything but a regular file.
    UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<uintmax_t>(st.st_size) > max_bytes) return std::nullopt;
    std::string out;
    // The size is only a hint: the file may grow or shrink while it is read,
    // so the bound is checked again on the bytes actually read.
    out.reserve(static_cast<size_t>(st.st_size));
    char block[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n == 0) return out;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (static_cast<size_t>(n) > max_bytes - out.size()) return std::nullopt;
        out.append(block, static_cast<size_t>(n));
    }
}

namespace {

// The most one system call writes. The page cache takes a write into folios
// as large as the write, and on the virtual machines we measure on, whose
// host takes the guest's free memory back as soon as it is free in 2 MiB
// blocks, a large folio often comes out of such a block and waits on the
// host the first time it is touched. 700 MiB written to a new file right
// after 3 GiB of memory was freed took 1.2 to 1.9 s in 1 MiB writes, 0.4 to
// 1.0 s in 256 KiB ones and 0.13 to 0.21 s in 64 or 128 KiB ones; when the
// host had not taken the memory back, 128 KiB writes were as fast as larger
// ones and 64 KiB ones a quarter slower.
constexpr size_t max_write_bytes = 128 * 1024;

}  // namespace

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), max_write_bytes));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

int pwrite_all(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), std::min(bytes.size(), max_write_bytes), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
        offset += n;
    }
    return 0;
}

ssize_t pread_full(int fd, void* out, size_t length, off_t offset) {
    auto* at = static_cast<char*>(out);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, at + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int write_file(const std::filesystem::path& path, std::string_view bytes, int flags, mode_t mode) {
    UniqueFd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode)};
    if (!fd) return errno;
    const int written = write_all(fd.get(), bytes);
    // A file system may refuse the data only at close (a full disk on some).
    const int closed = fd.close();
    return written != 0 ? written : closed;
}

void remove_leftover(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) log_ignored("removing " + path.string(), describe(ec));
}

Status create_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(describe_errno(errno));
    return ok_status();
}

Status sync_folder(const std::filesystem::path& dir) {
    UniqueFd fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!fd) return fail(describe_errno(errno));
    if (::fsync(fd.get()) != 0) return fail(describe_errno(errno));
    return ok_status();
}

}  // namespace quilmor::os
