/*
 * Two recursive passes compare a game's folder with a build's file list. In CarryOver, walk
 * descends where disk and list agree on a folder, and gives each entry it judges the game's to
 * carry, which places it in staging. For whole folders carry and carry_all then call each other
 * without asking the list again. Where a staging entry is in the way, displace removes it from the
 * disk and from the new list together, so that the two stay in step. run has to succeed before
 * take hands over the tally. count_made only reads, and skips what it cannot open where CarryOver
 * stops at the first error.
 */
#include "install/carry_over.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "install/extract.hpp"
#include "os/crash_point.hpp"
#include "os/dir_entries.hpp"
#include "os/files.hpp"
#include "os/log.hpp"
#include "os/sys_error.hpp"
#include "os/unique_fd.hpp"

namespace quilmor::install {

namespace fs = std::filesystem;
using os::UniqueFd;

namespace {

// O_NOFOLLOW makes the open fail on a link in the last component, so a link put where a folder was
// expected cannot lead the walk out of the tree.
constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The empty prefix stands for the top folder, so relative paths never begin with a slash and match
// the list's form: "" and "a" give "a", "a" and "b" give "a/b".
std::string join(const std::string& prefix, const std::string& name) {
    return prefix.empty() ? name : prefix + "/" + name;
}

// Strictly below: "data/x" is under "data", but "data" itself and "database" are not. The size
// test comes first, so the index is always within the path.
bool is_under(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Only the kind is compared, not size or content. A socket, device or FIFO matches none of the
// listed kinds.
bool same_kind(const struct stat& st, const ListedEntry& e) {
    switch (e.kind) {
        case ListedKind::File:
            return S_ISREG(st.st_mode);
        case ListedKind::Folder:
            return S_ISDIR(st.st_mode);
        case ListedKind::Link:
            return S_ISLNK(st.st_mode);
    }
    return false;
}

// Copies a regular file's bytes, mode and modification time, for a file
// system that cannot link. 0 or the errno.
int copy_file_at(int from_dir, const std::string& name, int to_dir, const struct stat& st) {
    UniqueFd in{::openat(from_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (!in) return errno;
    // O_EXCL refuses to write over an existing entry, so the caller must have cleared the name.
    // The copy stays private to the user until its final mode is set below.
    UniqueFd out{::openat(to_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!out) return errno;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        if (const int err = os::write_all(out.get(), std::string_view(buffer.data(), static_cast<size_t>(n)));
            err != 0) {
            return err;
        }
    }
    // fchmod is not narrowed by the umask, as a mode given to openat would be.
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return errno;
    // The times are set after the last write, since a write would move the modification time
    // again.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) return errno;
    // Closing can report a write error the file system held back, so its result is the copy's
    // result.
    return out.close();
}

class CarryOver {
  public:
    CarryOver(const std::optional<FileList>& old_list, FileList& new_list) : m_old(old_list), m_new(new_list) {}

    Status run(const fs::path& game, const fs::path& staging) {
        UniqueFd from{::open(game.c_str(), dir_flags)};
        if (!from) return fail(os::describe_errno(errno));
        m_staging = UniqueFd{::open(staging.c_str(), dir_flags)};
        if (!m_staging) return fail(os::describe_errno(errno));
        return walk(from.get(), "");
    }

    Carried take() { return std::move(m_out); }

  private:
    static Error failed(const std::string& rel, int err) {
        return fail("Could not keep the game’s own file " + rel + ": " + os::describe_errno(err));
    }

    // Sorts out what the old version's folder `dir` (at `prefix`) holds:
    // the build's own stays behind, the game's own is carried.
    Status walk(int dir, const std::string& prefix) {
        Result<std::vector<std::string>> names = os::names_in(dir);
        if (!names.ok()) return names.failure();
        for (const std::string& name : *names) {
            // Only the top-level marker is skipped; an entry of that name in a subfolder is judged
            // like any other.
            if (prefix.empty() && name == marker_name) continue;
            const std::string rel = join(prefix, name);
            struct stat st {};
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(rel, errno);
            const bool is_dir = S_ISDIR(st.st_mode);
            const ListedEntry* shipped = m_old ? m_old->find(rel) : m_new.find(rel);
            // Nothing is made in staging for such a folder. If the new build dropped it, it comes
            // back only when something inside is carried, through staging_folder.
            if (is_dir && shipped != nullptr && shipped->kind == ListedKind::Folder) {
                UniqueFd sub{::openat(dir, name.c_str(), dir_flags)};
                if (!sub) return failed(rel, errno);
                if (Status s = walk(sub.get(), rel); !s.ok()) return s;
                continue;
            }
            // With a list, a path it names as what is there is the build's;
            // without one, whatever the new build ships wins.
            if (m_old ? shipped != nullptr && same_kind(st, *shipped) : shipped != nullptr) continue;
            // With an old list that names "data" as a file, a folder now at "data" is carried
            // whole. A listed file the player edited is still a file, so it stays behind.
            if (Status s = carry(dir, name, rel, st); !s.ok()) return s;
        }
        return ok_status();
    }

    // Takes a new build's entry, and all below it, out of staging and out of
    // the new list: a file of the game's goes there.
    int displace(int parent, const std::string& name, const std::string& rel) {
        // The disk goes first: if the removal fails, the list still names the entry. Displacing
        // "mods" also drops "mods/a.txt" from the list, but not "mods2".
        if (const int err = os::remove_tree_at(parent, name); err != 0) return err;
        std::erase_if(m_new.entries, [&](const ListedEntry& e) { return e.path == rel || is_under(e.path, rel); });
        m_out.displaced.push_back(rel);
        return 0;
    }

    // Opens the staging folder at `prefix`, making what is missing; a new
    // build's file or link on the way gives way to the game's folder.
    Result<UniqueFd> staging_folder(const std::string& prefix) {
        // A duplicate, because each step of the loop replaces the descriptor with the next
        // level's, while m_staging must stay open for later calls.
        UniqueFd at{::fcntl(m_staging.get(), F_DUPFD_CLOEXEC, 0)};
        if (!at) return fail(os::describe_errno(errno));
        std::string rel;
        size_t start = 0;
        // For "a/bc" the parts are "a" (0 to 1) and "bc" (2 to 4); start then becomes 5 and the
        // loop ends. An empty prefix skips it and gives staging itself.
        while (start < prefix.size()) {
            size_t end = prefix.find('/', start);
            if (end == std::string::npos) end = prefix.size();
            const std::string part = prefix.substr(start, end - start);
            rel = join(rel, part);
            start = end + 1;
            UniqueFd next{::openat(at.get(), part.c_str(), dir_flags)};
            // A file gives ENOTDIR; a link may give either error. A missing folder (ENOENT) needs
            // no clearing and goes straight to mkdirat.
            if (!next && (errno == ENOTDIR || errno == ELOOP)) {
                if (const int err = displace(at.get(), part, rel); err != 0) return failed(rel, err);
            }
            if (!next) {
                // EEXIST is let through so that the second open decides: a folder that exists but
                // cannot be opened is then reported with the reason for that.
                if (::mkdirat(at.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return failed(rel, errno);
                next = UniqueFd{::openat(at.get(), part.c_str(), dir_flags)};
                if (!next) return failed(rel, errno);
            }
            at = std::move(next);
        }
        return at;
    }

    Status carry(int from_dir, const std::string& name, const std::string& rel, const struct stat& st) {
        const size_t slash = rel.rfind('/');
        // The parent is everything before the last slash: "saves/a.dat" opens "saves", and "a.dat"
        // opens the top of staging.
        Result<UniqueFd> to = staging_folder(slash == std::string::npos ? std::string() : rel.substr(0, slash));
        if (!to.ok()) return to.failure();
        struct stat there {};
        const bool taken = ::fstatat(to->get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        if (S_ISDIR(st.st_mode)) {
            // Folders meet: the build's stays and the game's files go into it.
            if (taken && !S_ISDIR(there.st_mode)) {
                if (const int err = displace(to->get(), name, rel); err != 0) return failed(rel, err);
            }
            const bool made = !taken || !S_ISDIR(there.st_mode);
            // Made open to us until it is filled: a folder the game made
            // unreadable would otherwise be one we could neither fill nor,
            // after a failure, remove.
            if (made) {
                if (::mkdirat(to->get(), name.c_str(), 0700) != 0) return failed(rel, errno);
                ++m_out.folders;
            }
            UniqueFd sub{::openat(from_dir, name.c_str(), dir_flags)};
            if (!sub) return failed(rel, errno);
            if (Status s = carry_all(sub.get(), rel); !s.ok()) return s;
            // A folder with mode 0500 is filled at 0700 and closed to writing only now. A folder
            // the build had already put there keeps its own mode.
            if (made && ::fchmodat(to->get(), name.c_str(), st.st_mode & 07777, 0) != 0) return failed(rel, errno);
            return ok_status();
        }
        // Neither linkat nor the copying calls replace an existing name, so whatever the build has
        // here must go first, a whole folder included.
        if (taken) {
            if (const int err = displace(to->get(), name, rel); err != 0) return failed(rel, err);
        }
        // With no flags linkat links a symbolic link itself, not what it points to.
        if (::linkat(from_dir, name.c_str(), to->get(), name.c_str(), 0) != 0) {
            const int err = errno;
            // These errors mean that this link cannot be made here, such as EXDEV across file
            // systems or EMLINK at the link limit, and a copy may still work. Any other error ends
            // the run.
            if (err != EXDEV && err != EPERM && err != EMLINK && err != EOPNOTSUPP && err != ENOSYS) {
                return failed(rel, err);
            }
            if (const int copied = copy_item(from_dir, name, to->get(), st); copied != 0) return failed(rel, copied);
        }
        // The old count is tested, so this point is reached once per run, right after the first
        // non-folder.
        if (m_out.files++ == 0) os::crash_point("carry-first-kept");
        return ok_status();
    }

    // Everything in a folder of the game's own is the game's.
    Status carry_all(int dir, const std::string& prefix) {
        Result<std::vector<std::string>> names = os::names_in(dir);
        if (!names.ok()) return names.failure();
        for (const std::string& name : *names) {
            const std::string rel = join(prefix, name);
            struct stat st {};
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(rel, errno);
            // Back through carry, not walk: lists are not consulted below this point, and deeper
            // folders recurse the same way.
            if (Status s = carry(dir, name, rel, st); !s.ok()) return s;
        }
        return ok_status();
    }

    // A file system without hard links gets a copy of what can be copied.
    static int copy_item(int from_dir, const std::string& name, int to_dir, const struct stat& st) {
        if (S_ISREG(st.st_mode)) return copy_file_at(from_dir, name, to_dir, st);
        if (S_ISLNK(st.st_mode)) {
            // Some file systems report a link's size as 0, hence the fallback. readlinkat adds no
            // terminator, so the string is cut to the length returned.
            std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
            const ssize_t n = ::readlinkat(from_dir, name.c_str(), target.data(), target.size());
            if (n < 0) return errno;
            target.resize(static_cast<size_t>(n));
            return ::symlinkat(target.c_str(), to_dir, name.c_str()) == 0 ? 0 : errno;
        }
        if (S_ISFIFO(st.st_mode)) return ::mkfifoat(to_dir, name.c_str(), st.st_mode & 07777) == 0 ? 0 : errno;
        // A socket or a device means nothing once its program has gone.
        os::log_ignored("keeping " + name + " through an update", "neither a file, a link nor a folder");
        return 0;
    }

    // Both lists belong to the caller and must outlive this object. m_old is only read, while
    // m_new is edited in place.
    const std::optional<FileList>& m_old;
    FileList& m_new;
    UniqueFd m_staging;
    Carried m_out;
};

// A null list means that everything below is the game's. Unreadable entries are passed over, so
// the totals can fall short.
void count_made(int dir, const std::string& prefix, const FileList* list, GameMade& out) {
    Result<std::vector<std::string>> names = os::names_in(dir);
    if (!names.ok()) return;
    for (const std::string& name : *names) {
        if (prefix.empty() && name == marker_name) continue;
        const std::string rel = join(prefix, name);
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const ListedEntry* shipped = list != nullptr ? list->find(rel) : nullptr;
        if (S_ISDIR(st.st_mode)) {
            UniqueFd sub{::openat(dir, name.c_str(), dir_flags)};
            // Below a folder the list does not name as one, the list is dropped and every
            // non-folder counts. The folder itself is never counted.
            const bool theirs = shipped == nullptr || shipped->kind != ListedKind::Folder;
            if (sub) count_made(sub.get(), rel, theirs ? nullptr : list, out);
            continue;
        }
        if (shipped != nullptr && same_kind(st, *shipped)) continue;
        ++out.files;
        // Links and other special entries add to the file count but not to the bytes.
        if (S_ISREG(st.st_mode)) out.bytes += static_cast<uint64_t>(st.st_size);
    }
}

}  // namespace

Result<Carried> carry_over(const fs::path& game, const fs::path& staging, const std::optional<FileList>& old_list,
                           FileList& new_list) {
    CarryOver carrying(old_list, new_list);
    // After a failure new_list may already have lost the entries displaced so far, so it no longer
    // describes the whole new build.
    if (Status s = carrying.run(game, staging); !s.ok()) return s.failure();
    return carrying.take();
}

GameMade game_made_files(const fs::path& game, const FileList& list) {
    GameMade out;
    UniqueFd root{::open(game.c_str(), dir_flags)};
    if (root) count_made(root.get(), "", &list, out);
    return out;
}

}  // namespace quilmor::install
