#include "install/dir_size.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "os/free_with.hpp"
#include "os/unique_fd.hpp"

namespace quilmor::install {

namespace {

// Walks the folder through descriptors: one stat per file, none per folder
// entry the listing already names, and no path is built or looked up again.
// A game of thousands of files is measured when it is installed, before the
// install counts as done.
uint64_t size_below(os::UniqueFd dir) {
    std::unique_ptr<DIR, os::FreeWith<::closedir>> listing(::fdopendir(dir.get()));
    if (!listing) return 0;
    // The listing owns the descriptor now.
    (void)dir.release();
    uint64_t total = 0;
    while (const dirent* e = ::readdir(listing.get())) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = e->d_type;
        struct stat st {};
        if (type == DT_REG || type == DT_UNKNOWN) {
            if (::fstatat(::dirfd(listing.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode)) {
                total += static_cast<uint64_t>(st.st_size);
                continue;
            }
            if (!S_ISDIR(st.st_mode)) continue;
            type = DT_DIR;
        }
        // O_NOFOLLOW: a link is never followed, neither to a file nor to a folder.
        if (type != DT_DIR) continue;
        os::UniqueFd child{
            ::openat(::dirfd(listing.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (child) total += size_below(std::move(child));
    }
    return total;
}

}  // namespace

uint64_t dir_size(const std::filesystem::path& dir) {
    os::UniqueFd fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!fd) return 0;
    return size_below(std::move(fd));
}

}  // namespace quilmor::install
