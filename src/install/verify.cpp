/*
 * Compares a folder tree with a list of expected entries in two passes and reports what differs.
 * The first pass, on the calling thread, stats each entry and queues for hashing the files that
 * look right and that an earlier verify does not already vouch for. The second pass reads the
 * queued files on one or two threads, which share an atomic job counter and write into one slot
 * per list entry. The report is built from those slots after both threads are done, so its order
 * does not depend on which finished first.
 */
#include "install/verify.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include "install/hash.hpp"
#include "os/dir_entries.hpp"
#include "os/sys_error.hpp"
#include "os/unique_fd.hpp"

namespace quilmor::install {

namespace fs = std::filesystem;
using os::UniqueFd;

namespace {

// O_NOFOLLOW makes the open fail when the last part of the game path is itself a link.
constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// With an earlier verify begun at 10 s, a file changed at 7.9 s is trusted (9.9 < 10), while one
// changed at 8.5 s is hashed again.
constexpr int64_t changed_margin_ns = 2'000'000'000;

// The folder of the entry asked for last, kept open: a list is in path
// order, so the files of one folder come one after the other, and each
// would otherwise cost a walk down from the top.
class Parents {
  public:
    explicit Parents(int root) : m_root(root) {}
    // The open folder holding `rel`; -1 when it cannot be reached.
    int of(const std::string& rel) {
        // The slash stays in the key: "a/b.txt" gives "a/", and a top-level name gives the empty
        // string.
        const size_t slash = rel.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : rel.substr(0, slash + 1);
        // m_valid tells "nothing opened yet" from the top folder, whose key is empty just like the
        // initial m_folder.
        if (!m_valid || folder != m_folder) {
            m_folder = folder;
            m_valid = true;
            // A failed walk is remembered as well, so later entries of the same folder fail
            // without another try.
            m_fd = os::open_parent_at(m_root, rel, os::Missing::Fail);
        }
        // The descriptor still belongs to this object and is closed once another folder is asked
        // for.
        return m_fd.get();
    }

  private:
    int m_root;
    bool m_valid = false;
    std::string m_folder;
    UniqueFd m_fd;
};

std::string leaf(const std::string& rel) { return std::string(os::leaf_of(rel)); }

// The quick pass for one entry: none when it looks as installed. `changed_ns`
// receives the entry's status-change time.
std::optional<std::string_view> quick_check(Parents& parents, const ListedEntry& e, int64_t& changed_ns) {
    const int parent = parents.of(e.path);
    if (parent < 0) return problem::missing;
    struct stat st {};
    if (::fstatat(parent, leaf(e.path).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return problem::missing;
    // Set before the kind is looked at; for a missing entry the caller's value stays as it was.
    changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    switch (e.kind) {
        case ListedKind::Folder:
            return S_ISDIR(st.st_mode) ? std::nullopt : std::optional(problem::kind);
        case ListedKind::Link: {
            if (!S_ISLNK(st.st_mode)) return problem::kind;
            // The spare bytes expose a longer target, since readlinkat cuts off silently: for 5
            // expected bytes the buffer holds 7, so a 9-byte target returns 7 and fails the length
            // test.
            std::string target(e.target.size() + 2, '\0');
            const ssize_t n = ::readlinkat(parent, leaf(e.path).c_str(), target.data(), target.size());
            if (n < 0 || static_cast<size_t>(n) != e.target.size() ||
                target.compare(0, e.target.size(), e.target) != 0) {
                return problem::content;
            }
            return std::nullopt;
        }
        case ListedKind::File:
            if (!S_ISREG(st.st_mode)) return problem::kind;
            if (static_cast<uint64_t>(st.st_size) != e.size) return problem::size;
            // Write bits of group and others are ignored: 0664 passes for 0644, but 0644 does not
            // pass for 0755.
            if ((st.st_mode & 0755) != (e.mode & 0755)) return problem::mode;
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string_view problem_words(std::string_view p) {
    if (p == problem::missing) return "missing";
    if (p == problem::content) return "changed";
    if (p == problem::size) return "wrong size";
    if (p == problem::kind) return "wrong kind";
    if (p == problem::mode) return "mode changed";
    // An unknown word comes back unchanged, as a view of the caller's own text.
    return p;
}

// Wall-clock time, because it is compared with status-change times from the file system; a
// monotonic clock would not be comparable.
int64_t verify_clock_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

Result<VerifyReport> verify_game(const fs::path& game, const FileList& list, const ControlFlag& flag,
                                 const VerifyProgress& progress, const EarlierVerify* earlier) {
    const UniqueFd root{::open(game.c_str(), dir_flags)};
    if (!root) return fail(os::describe_errno(errno));

    VerifyReport report;
    // One slot per list entry, empty while nothing is wrong. The threads write to different slots,
    // so these need no lock.
    std::vector<std::optional<std::string_view>> found(list.entries.size());
    std::vector<size_t> to_hash;
    uint64_t total = 0;
    Parents parents(root.get());
    for (size_t i = 0; i < list.entries.size(); ++i) {
        const ListedEntry& e = list.entries[i];
        if (e.kind == ListedKind::File) {
            ++report.files;
            report.bytes += e.size;
        }
        int64_t changed_ns = 0;
        found[i] = quick_check(parents, e, changed_ns);
        // A file the earlier verify read whole and nothing wrote since is as it found it.
        // The margin covers file systems whose times run on a coarser clock.
        const bool known_good = earlier != nullptr && changed_ns + changed_margin_ns < earlier->began_ns &&
                                !std::binary_search(earlier->damaged.begin(), earlier->damaged.end(), e.path);
        // The binary search needs earlier->damaged sorted by path. A file listed there is hashed
        // even if it is unchanged since.
        if (!found[i] && e.kind == ListedKind::File && !known_good) {
            to_hash.push_back(i);
            total += e.size;
        }
    }
    // The total can be zero, when no file needs hashing.
    if (progress) progress(0, total);

    // Both cores hash: each thread takes the next file not yet taken, so a
    // few large files do not leave one of them idle at the end.
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> done{0};
    std::atomic<bool> stop{false};
    std::mutex progress_lock;
    const auto work = [&] {
        Sha256 sha;
        // Each thread keeps its own, as of() replaces the open folder.
        Parents folders(root.get());
        std::vector<char> block(read_block_size);
        while (!stop) {
            const size_t job = next.fetch_add(1);
            if (job >= to_hash.size()) return;
            const size_t i = to_hash[job];
            const ListedEntry& e = list.entries[i];
            const int parent = folders.of(e.path);
            UniqueFd fd{parent >= 0 ? ::openat(parent, leaf(e.path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1};
            if (!fd) {
                // The file was there in the quick pass, so it may have been removed since, or
                // replaced by a link, which O_NOFOLLOW refuses.
                found[i] = problem::missing;
                continue;
            }
            uint64_t read_total = 0;
            bool readable = true;
            for (;;) {
                // Asked before every block, so a pause or cancel need not wait for the end of a
                // large file.
                if (control_of(flag) != Control::Run) {
                    stop = true;
                    return;
                }
                const ssize_t n = ::read(fd.get(), block.data(), block.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    readable = false;
                    break;
                }
                if (n == 0) break;
                sha.update(std::string_view(block.data(), static_cast<size_t>(n)));
                read_total += static_cast<uint64_t>(n);
                const uint64_t now = done.fetch_add(static_cast<uint64_t>(n)) + static_cast<uint64_t>(n);
                if (progress) {
                    // Keeps the two threads from calling progress at the same time.
                    std::lock_guard lock(progress_lock);
                    progress(now, total);
                }
            }
            // Taken even after a failed read: the hasher is reused, and this starts it afresh for
            // the next file.
            const std::string digest = sha.hex_digest();
            if (!readable || read_total != e.size || digest != e.sha256) found[i] = problem::content;
        }
    };
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1,
    // and 8 into 2.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
    if (workers > 1 && to_hash.size() > 1) {
        std::thread helper(work);
        work();
        helper.join();
    } else {
        work();
    }
    // Findings so far are dropped, since files not yet hashed would look undamaged.
    if (stop) return control_of(flag) == Control::Pause ? Result<VerifyReport>(paused()) : cancelled();

    for (size_t i = 0; i < list.entries.size(); ++i) {
        if (found[i]) report.damaged.push_back({list.entries[i].path, std::string(*found[i])});
    }
    return report;
}

}  // namespace quilmor::install
