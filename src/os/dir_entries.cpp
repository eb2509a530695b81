/*
 * Walks folders by descriptor, one name at a time, so each step is resolved against a folder
 * already open. open_parent_at splits a relative path and leaves the walk to open_folder_at;
 * leaf_of gives the name to use in the folder it returns. remove_tree_at lists a folder with
 * names_in and calls itself on the entries before removing the folder itself.
 */
#include "os/dir_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "os/free_with.hpp"
#include "os/sys_error.hpp"
#include "os/unique_fd.hpp"

namespace quilmor::os {

namespace {

constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

UniqueFd open_folder_at(int root, std::span<const std::string> parts, Missing missing) {
    // A duplicate, so closing the steps of the walk leaves the caller's root open; with no parts
    // it is the result.
    UniqueFd at{::fcntl(root, F_DUPFD_CLOEXEC, 0)};
    for (auto part = parts.begin(); at && part != parts.end(); ++part) {
        UniqueFd next{::openat(at.get(), part->c_str(), dir_flags)};
        if (!next && errno == ENOENT && missing == Missing::Make) {
            // EEXIST means the name appeared since the first open; the second open still refuses
            // it unless it is a real folder.
            if (::mkdirat(at.get(), part->c_str(), 0755) == 0 || errno == EEXIST) {
                next = UniqueFd{::openat(at.get(), part->c_str(), dir_flags)};
            }
        }
        // Closing the folder above must not change the errno the caller reads.
        const int err = errno;
        at = std::move(next);
        errno = err;
    }
    return at;
}

UniqueFd open_parent_at(int root, std::string_view rel, Missing missing) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', start)) {
        parts.emplace_back(rel.substr(start, slash - start));
        start = slash + 1;
    }
    return open_folder_at(root, parts, missing);
}

std::string_view leaf_of(std::string_view rel) {
    const size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

Result<std::vector<std::string>> names_in(int dir) {
    UniqueFd copy{::fcntl(dir, F_DUPFD_CLOEXEC, 0)};
    if (!copy) return fail(os::describe_errno(errno));
    // Read from its start, whoever read the folder before.
    ::lseek(copy.get(), 0, SEEK_SET);
    // The stream owns the descriptor once fdopendir succeeds, so copy gives it up below; otherwise
    // it would be closed twice.
    const std::unique_ptr<DIR, FreeWith<::closedir>> listing(::fdopendir(copy.get()));
    if (!listing) return fail(os::describe_errno(errno));
    (void)copy.release();
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart.
    errno = 0;
    while (const dirent* e = ::readdir(listing.get())) {
        const std::string_view n(e->d_name);
        if (n != "." && n != "..") names.emplace_back(n);
    }
    if (errno != 0) return fail(os::describe_errno(errno));
    std::sort(names.begin(), names.end());
    return names;
}

int remove_tree_at(int dir, const std::string& name) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
    // Linux answers EISDIR when a folder is unlinked, POSIX names EPERM; any other error ends the
    // removal here.
    if (errno != EISDIR && errno != EPERM) return errno;
    UniqueFd sub{::openat(dir, name.c_str(), dir_flags)};
    if (!sub) return errno;
    Result<std::vector<std::string>> names = names_in(sub.get());
    if (!names.ok()) return EIO;
    for (const auto& n : *names) {
        if (const int err = remove_tree_at(sub.get(), n); err != 0) return err;
    }
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace quilmor::os
