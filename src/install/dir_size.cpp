#include "install/dir_size.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace quilmor::install {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Walks the folder through descriptors: one stat per file, none per folder
// entry the listing already names, and no path is built or looked up again.
// A game of thousands of files is measured when it is installed, before the
// install counts as done.
uint64_t size_below(int dir_fd) {
    std::unique_ptr<DIR, DirCloser> listing(::fdopendir(dir_fd));
    if (!listing) {
        ::close(dir_fd);
        return 0;
    }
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
        const int child = ::openat(::dirfd(listing.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) total += size_below(child);
    }
    return total;
}

}  // namespace

uint64_t dir_size(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    return size_below(fd);
}

}  // namespace quilmor::install
