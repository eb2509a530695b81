#include "store/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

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

Status write_atomic(const fs::path& target, std::string_view bytes, Flush flush) {
    // One write at a time in this process: two saves of one file (two
    // install jobs saving the registry) would otherwise share the temporary
    // name, one removing it while the other writes.
    static std::mutex writing;
    std::lock_guard lock(writing);
    const fs::path tmp = temporary_path_for(target);
    // The name is ours, in our folder: what stands there is a leftover of a
    // crash or was put there to be written through; either way it goes (a
    // link is removed, not what it names; a folder stays, and O_EXCL fails).
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT && errno != EISDIR) return fail(os::describe_errno(errno));
    os::UniqueFd fd{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!fd) return fail(os::describe_errno(errno));
    const auto discard = [&](int err) {
        ::unlink(tmp.c_str());
        return fail(os::describe_errno(err));
    };
    if (const int err = os::write_all(fd.get(), bytes); err != 0) return discard(err);
    if (flush == Flush::Yes && ::fsync(fd.get()) != 0) return discard(errno);
    if (const int err = fd.close(); err != 0) return discard(err);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return discard(errno);
    if (flush == Flush::No) return ok_status();
    // Make the rename itself durable. The new file is in place either way,
    // so a failure here is only noted.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (auto synced = os::sync_folder(dir); !synced) {
        os::log_ignored("flushing the folder of " + target.string(), synced.error());
    }
    return ok_status();
}

}  // namespace quilmor::store
