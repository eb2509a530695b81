#include "os/data_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <system_error>
#include <thread>

namespace quilmor::os {

bool DataLock::take(const std::filesystem::path& data_dir, std::chrono::milliseconds patience) {
    release();
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    const auto path = data_dir / ".lock";
    UniqueFd fd{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
    if (!fd) return true;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_fd = std::move(fd);
    return true;
}

}  // namespace quilmor::os
