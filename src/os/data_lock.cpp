/*
 * Takes the folder's lock by polling a non-blocking flock until it succeeds or the patience runs
 * out, then keeps the descriptor in the member, since closing it lets the lock go.
 */
#include "os/data_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "os/files.hpp"
#include "os/sys_error.hpp"

namespace quilmor::os {

std::optional<DataLock::Refused> DataLock::take(const std::filesystem::path& data_dir,
                                                std::chrono::milliseconds patience) {
    // A lock still held here through an earlier descriptor would conflict with the new one, even
    // within this process.
    release();
    // A folder that cannot be made shows as a lock file that cannot be opened.
    (void)create_private_dir(data_dir);
    const auto path = data_dir / ".lock";
    UniqueFd fd{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (!fd) {
        return Refused{Refusal::Unusable, "cannot open the lock file " + path.string() + ": " + describe_errno(errno)};
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return Refused{Refusal::Unusable, "cannot lock " + path.string() + ": " + describe_errno(errno)};
        }
        // Checked after a failed try, so a patience of zero still makes one attempt.
        if (std::chrono::steady_clock::now() >= deadline) {
            return Refused{Refusal::Held, "another Quilmor process is using " + data_dir.string()};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_fd = std::move(fd);
    return std::nullopt;
}

}  // namespace quilmor::os
