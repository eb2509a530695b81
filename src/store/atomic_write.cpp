#include "store/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/sys_error.hpp"

namespace quilmor::store {

namespace fs = std::filesystem;

fs::path temporary_path_for(const fs::path& target) {
    std::string name = target.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        name += ".tmp";
    } else {
        name = name.substr(0, dot) + ".tmp";
    }
    return target.parent_path() / name;
}

namespace {

Status errno_failure() { return fail(os::describe_errno(errno)); }

}  // namespace

Status write_atomic(const fs::path& target, std::string_view bytes) {
    const fs::path tmp = temporary_path_for(target);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno_failure();
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(os::describe_errno(err));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(os::describe_errno(err));
    }
    if (::close(fd) != 0) return errno_failure();
    if (::rename(tmp.c_str(), target.c_str()) != 0) return errno_failure();
    // Make the rename itself durable; failure here leaves a valid file either way.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return ok_status();
}

}  // namespace quilmor::store
