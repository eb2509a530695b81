#include "store/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/files.hpp"
#include "os/log.hpp"
#include "os/sys_error.hpp"
#include "os/unique_fd.hpp"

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

Status write_atomic(const fs::path& target, std::string_view bytes) {
    const fs::path tmp = temporary_path_for(target);
    os::UniqueFd fd{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (!fd) return fail(os::describe_errno(errno));
    if (const int err = os::write_all(fd.get(), bytes); err != 0) return fail(os::describe_errno(err));
    if (::fsync(fd.get()) != 0) return fail(os::describe_errno(errno));
    if (const int err = fd.close(); err != 0) return fail(os::describe_errno(err));
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(os::describe_errno(errno));
    // Make the rename itself durable. The new file is in place either way,
    // so a failure here is only noted.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (auto synced = os::sync_folder(dir); !synced) {
        os::log_ignored("flushing the folder of " + target.string(), synced.error());
    }
    return ok_status();
}

}  // namespace quilmor::store
