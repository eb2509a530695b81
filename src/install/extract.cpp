#include "install/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "install/hash.hpp"
#include "install/paths.hpp"
#include "install/zip_data.hpp"
#include "install/zip_directory.hpp"
#include "os/archive_owners.hpp"
#include "os/crash_point.hpp"
#include "os/files.hpp"
#include "os/log.hpp"
#include "os/sys_error.hpp"
#include "os/text.hpp"
#include "os/unique_fd.hpp"
#include "os/volume.hpp"

namespace quilmor::install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view zip_unsafe_text = "ZIP contains unsafe paths";
constexpr std::string_view tar_unsafe_text = "Archive contains unsafe paths";
constexpr std::string_view download_stopped_text = "Download stopped";

enum class Kind { Zip, TarGz, Single };

// libarchive converts entry names that an archive marks as UTF-8 (as ZIP
// tools do for any non-ASCII name) to the thread's locale; in the "C" locale
// a command-line run starts with, that conversion fails and so would the
// install. Unpacking therefore runs in a UTF-8 locale of its own, set for
// the unpacking thread only.
class Utf8LocaleScope {
  public:
    Utf8LocaleScope() {
        static const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8 != static_cast<locale_t>(nullptr)) m_previous = uselocale(utf8);
    }
    ~Utf8LocaleScope() {
        if (m_previous != static_cast<locale_t>(nullptr)) uselocale(m_previous);
    }
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

  private:
    locale_t m_previous = static_cast<locale_t>(nullptr);
};

std::vector<std::string> name_parts(std::string_view name) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            std::string_view part = name.substr(start, i - start);
            if (!part.empty() && part != ".") out.emplace_back(part);
            start = i + 1;
        }
    }
    return out;
}

std::string joined(std::span<const std::string> parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

std::span<const std::string> folder_of(const std::vector<std::string>& parts) {
    return std::span<const std::string>(parts).first(parts.empty() ? 0 : parts.size() - 1);
}

std::string case_collision_text(Kind kind, std::string_view first, std::string_view second) {
    return std::string(kind == Kind::Zip ? "ZIP" : "Archive") +
           " contains names that differ only in case: " + std::string(first) + " and " + std::string(second);
}

enum class NodeKind { Folder, File, Link };

// The staging folder as the entries so far have shaped it, by the names the
// file system knows them by: case folded where it folds case. A later entry
// replaces whatever an earlier one put at its path, a folder it needs on its
// way included, as tar does with an archive that has been appended to; two
// folder entries of one name simply share the folder. Names that differ
// only in case are refused where the file system would make them one file.
class Layout {
  public:
    struct Node {
        NodeKind kind;
        std::vector<std::string> parts;
        // The entry that made the node, to name it in a refusal.
        std::string entry_name;
        size_t entry;
        uint64_t size;
        std::string target;
    };

    Layout(Kind kind, bool folds_case) : m_kind(kind), m_folds_case(folds_case) {}

    // Puts a node of `kind` at `parts`, and folders at every path above it.
    // Gives back the nodes it displaced, each with everything below it, so
    // that an unpacking that has already written them can remove them.
    Result<std::vector<Node>> claim(std::span<const std::string> parts, NodeKind kind, std::string_view entry_name,
                                    size_t entry, uint64_t size = 0, std::string target = {}) {
        std::vector<Node> displaced;
        for (size_t depth = 1; depth <= parts.size(); ++depth) {
            const std::span<const std::string> path(parts.data(), depth);
            const NodeKind want = depth < parts.size() ? NodeKind::Folder : kind;
            const std::string key = key_of(path);
            if (auto it = m_nodes.find(key); it != m_nodes.end()) {
                if (!std::ranges::equal(it->second.parts, path)) {
                    return fail(case_collision_text(m_kind, it->second.entry_name, entry_name));
                }
                if (it->second.kind == NodeKind::Folder && want == NodeKind::Folder) continue;
                displaced.push_back(std::move(it->second));
                m_nodes.erase(it);
                // Keys below the displaced one run from key + "/" up to, not
                // including, key + "0", the character after "/".
                m_nodes.erase(m_nodes.lower_bound(key + '/'), m_nodes.lower_bound(key + '0'));
            }
            const bool last = depth == parts.size();
            m_nodes.emplace(key, Node{want,
                                      {path.begin(), path.end()},
                                      std::string(entry_name),
                                      entry,
                                      last ? size : 0,
                                      last ? std::exchange(target, {}) : std::string()});
        }
        return displaced;
    }

    const Node* find(std::span<const std::string> parts) const {
        const auto it = m_nodes.find(key_of(parts));
        return it == m_nodes.end() ? nullptr : &it->second;
    }

    // A link refused for where it leads is never made, but a link to it
    // would lead there as well once something else made it.
    void refuse_link(std::span<const std::string> parts) { m_refused_links.insert(key_of(parts)); }
    bool is_refused_link(std::span<const std::string> parts) const { return m_refused_links.contains(key_of(parts)); }

    // In key order, so a folder comes before what it holds.
    const std::map<std::string, Node>& nodes() const { return m_nodes; }

  private:
    std::string key_of(std::span<const std::string> parts) const {
        return m_folds_case ? lower_text(joined(parts)) : joined(parts);
    }

    Kind m_kind;
    bool m_folds_case;
    std::map<std::string, Node> m_nodes;
    std::set<std::string> m_refused_links;
};

// A link target's components, "/" separated, without empty and "." ones.
std::deque<std::string> target_parts(std::string_view target) {
    std::deque<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= target.size(); ++i) {
        if (i == target.size() || target[i] == '/') {
            const std::string_view part = target.substr(start, i - start);
            if (!part.empty() && part != ".") out.emplace_back(part);
            start = i + 1;
        }
    }
    return out;
}

// A link is worth making only when its target is relative and, read from
// the link's own folder, never climbs above the staging folder. A backslash
// is refused too: Windows tools read it as a separator, Linux as part of a
// name, and the two readings may lead to different places.
bool target_stays_inside(std::span<const std::string> folder, std::string_view target) {
    if (target.empty() || target.front() == '/' || target.find('\\') != std::string_view::npos) return false;
    size_t depth = folder.size();
    for (const auto& part : target_parts(target)) {
        if (part != "..") {
            ++depth;
        } else if (depth-- == 0) {
            return false;
        }
    }
    return true;
}

// The kernel gives up on a path after this many links.
constexpr int max_link_hops = 40;

// Follows a link the way the kernel will once every link of the archive is
// made. Reading the target alone is not enough: it may name another link
// that leads out, or a link to a folder followed by "..", which climbs from
// wherever that link points. Links that are never made count as made, so a
// link to a refused one is refused as well. False when the way leaves the
// staging folder or goes round in circles.
bool resolves_inside(const Layout& layout, const Layout::Node& link) {
    const auto folder = folder_of(link.parts);
    std::vector<std::string> at(folder.begin(), folder.end());
    std::deque<std::string> todo = target_parts(link.target);
    int hops = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        const Layout::Node* node = layout.find(at);
        if (node == nullptr && layout.is_refused_link(at)) return false;
        if (node == nullptr || node->kind != NodeKind::Link) continue;
        // Only relative targets reach the layout, so the way goes on from
        // the folder of the link just met.
        if (++hops > max_link_hops) return false;
        at.pop_back();
        const std::deque<std::string> more = target_parts(node->target);
        todo.insert(todo.begin(), more.begin(), more.end());
    }
    return true;
}

// What the unpacked files may still take. Shared by the unpacking threads.
class Budget {
  public:
    Budget(uint64_t space, uint64_t block) : m_space(space), m_block(block) {}
    // What a file takes beyond its bytes, at most: its last, partly filled
    // block. Counting bytes alone, thousands of small files would fill the
    // volume while the count still says there is room.
    uint64_t block() const { return m_block; }
    // Takes `bytes` from what is left; false (nothing taken) when they do not fit.
    bool take(uint64_t bytes) {
        uint64_t used = m_used.load();
        do {
            if (bytes > m_space - used) return false;
        } while (!m_used.compare_exchange_weak(used, used + bytes));
        return true;
    }
    bool fits(uint64_t bytes) const { return bytes <= m_space - m_used.load(); }

  private:
    const uint64_t m_space;
    const uint64_t m_block;
    std::atomic<uint64_t> m_used{0};
};

Status no_space() { return fail(os::describe_errno(ENOSPC)); }

// The SHA-256 of each unpacked file, by the index of the entry that wrote it,
// computed from the bytes on their way to the disk. Filled by the unpacking
// threads; read once they are done.
class Digests {
  public:
    struct Digest {
        std::string sha256;
        mode_t mode;
    };
    void put(size_t entry, std::string sha256, mode_t mode) {
        std::lock_guard lock(m_lock);
        m_by_entry[entry] = Digest{std::move(sha256), mode};
    }
    std::optional<Digest> get(size_t entry) const {
        std::lock_guard lock(m_lock);
        const auto it = m_by_entry.find(entry);
        if (it == m_by_entry.end()) return std::nullopt;
        return it->second;
    }

  private:
    mutable std::mutex m_lock;
    std::map<size_t, Digest> m_by_entry;
};

// Hashes a file's bytes in the order of their offsets. Archive readers hand
// a regular file's data over from its first byte on; a gap (a reader that
// skips a run of zeros) is hashed as the zeros the file holds there.
class FileHash {
  public:
    void add(std::string_view bytes, uint64_t offset) {
        while (m_length < offset) {
            static const std::string zeros(64 * 1024, '\0');
            const uint64_t n = std::min<uint64_t>(zeros.size(), offset - m_length);
            m_sha.update(std::string_view(zeros).substr(0, n));
            m_length += n;
        }
        m_sha.update(bytes);
        m_length = offset + bytes.size();
    }
    // The digest of what was added; then starts again.
    std::string finish() {
        m_length = 0;
        return m_sha.hex_digest();
    }

  private:
    Sha256 m_sha;
    uint64_t m_length = 0;
};

// The most an unpacking leaves free on its volume: a hundredth of it, up to this.
constexpr uint64_t max_reserve_bytes = 64ull * 1024 * 1024;

Status create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(os::describe(ec));
    return ok_status();
}

// A descriptor, closed when it goes out of scope.
using os::UniqueFd;

// Opens the folder `parts` names below the staging folder, one component at
// a time and none of them through a link, making those that are missing.
// The layout never leaves a link above an entry, and links are made last;
// this makes sure of it at the one place everything is written through.
Result<UniqueFd> open_folder(int root, std::span<const std::string> parts) {
    UniqueFd dir{::fcntl(root, F_DUPFD_CLOEXEC, 0)};
    if (!dir.valid()) return fail(os::describe_errno(errno));
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    for (const auto& part : parts) {
        UniqueFd next{::openat(dir.get(), part.c_str(), flags)};
        if (!next.valid() && errno == ENOENT) {
            if (::mkdirat(dir.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
                return fail(os::describe_errno(errno));
            }
            next = UniqueFd{::openat(dir.get(), part.c_str(), flags)};
        }
        if (!next.valid()) return fail(os::describe_errno(errno));
        dir = std::move(next);
    }
    return dir;
}

// Permissions an unpacked file gets: the archive's, without set-id, sticky
// or group- and world-writable bits. Archivers that record no permissions
// at all write 0, which would leave the owner unable to read the file.
mode_t file_permissions(mode_t archived) {
    const mode_t perms = archived & 0755;
    return perms == 0 ? 0644 : perms;
}

std::string archive_error(archive* a, std::string_view fallback) {
    const char* text = archive_error_string(a);
    return text != nullptr ? std::string(text) : std::string(fallback);
}

// libarchive names the entry's compression in the format name, for example
// "ZIP 2.0 (deflation)". We install only stored and Deflate entries: the
// formats every ZIP tool writes and the ones a build host is expected to use.
std::optional<std::string> unsupported_zip_method(archive* a) {
    const char* name = archive_format_name(a);
    if (name == nullptr) return std::nullopt;
    const std::string_view n(name);
    const auto open = n.find('(');
    const auto close = n.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    const std::string_view method = n.substr(open + 1, close - open - 1);
    if (method == "uncompressed" || method == "deflation") return std::nullopt;
    return "Unsupported ZIP compression method: " + std::string(method);
}

// True for a ZIP holding no entries at all: only the end-of-central-directory
// record (and perhaps a comment). libarchive's central-directory reader does
// not recognise such a file, though every ZIP tool writes it for an empty
// archive.
bool is_empty_zip(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 22 || st.st_size > 22 + 65535) return false;
    unsigned char r[22];
    if (::pread(fd, r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return false;
    const auto u16 = [&](size_t off) { return static_cast<unsigned>(r[off] | (r[off + 1] << 8)); };
    // The record (entries on this disk, entries in all, comment length) and
    // its comment make up the whole file.
    return std::memcmp(r, "PK\x05\x06", 4) == 0 && u16(8) == 0 && u16(10) == 0 &&
           st.st_size == static_cast<off_t>(22) + static_cast<off_t>(u16(20));
}

// The blocks a compressed stream is inflated into, shared by the reading
// thread that fills them and the thread that writes them out: a block is
// used again once the last write that holds a part of it is done, so the
// bytes are never copied from one thread's buffer to the other's.
class InflatedBlocks {
  public:
    using Block = std::vector<uint8_t>;

    explicit InflatedBlocks(size_t block_size) : m_block_size(block_size) {}
    InflatedBlocks(const InflatedBlocks&) = delete;
    InflatedBlocks& operator=(const InflatedBlocks&) = delete;

    // The block the archive reader reads from now. Only the reading thread
    // calls this and next().
    const std::shared_ptr<Block>& current() const { return m_current; }

    // Makes a free block the current one and gives it to be filled: the
    // reader has done with the current one by the time it asks for more.
    // Waits while every block is still being written out.
    Block& next() {
        // Given back through the pool's lock even when nobody else holds
        // it, so that the writer's last reads of a block happen before it
        // is filled again.
        m_current.reset();
        std::unique_lock lock(m_lock);
        m_freed.wait(lock, [&] { return !m_free.empty() || m_made < max_blocks; });
        Block* block = nullptr;
        if (m_free.empty()) {
            m_all.push_back(std::make_unique<Block>(m_block_size));
            block = m_all.back().get();
            ++m_made;
        } else {
            block = m_free.back();
            m_free.pop_back();
        }
        m_current = std::shared_ptr<Block>(block, [this](Block* b) { give_back(b); });
        return *block;
    }

  private:
    // Enough for the writer's queue and the block it writes while the
    // reader fills another.
    static constexpr size_t max_blocks = 8;

    void give_back(Block* block) {
        {
            std::lock_guard lock(m_lock);
            m_free.push_back(block);
        }
        m_freed.notify_one();
    }

    const size_t m_block_size;
    std::mutex m_lock;
    std::condition_variable m_freed;
    std::vector<std::unique_ptr<Block>> m_all;
    std::vector<Block*> m_free;
    size_t m_made = 0;
    // Last: its deleter gives the block back to the members above.
    std::shared_ptr<Block> m_current;
};

// Writes unpacked files on a thread of its own, so that the thread reading
// a TAR stream, which inflating makes the slowest step and which only one
// thread can do, does not also wait for every write. Names are still made and
// removed by the reading thread, in archive order; this one only writes,
// sets the mode and time and closes, through the descriptor of the file it
// was handed last, in the order it was asked. The first failure is final:
// every later call gives it back.
class WriteBehind {
  public:
    // With `blocks`, a write from the current inflated block holds the block
    // instead of copying it.
    explicit WriteBehind(InflatedBlocks* blocks = nullptr) : m_blocks(blocks), m_thread([this] { run(); }) {}
    ~WriteBehind() { (void)finish(); }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // The file the next writes go to; its digest goes to `digests` under
    // `entry` once it is whole.
    Status begin(UniqueFd fd, size_t entry, Digests& digests) {
        Op op;
        op.kind = Op::Begin;
        op.fd = std::move(fd);
        op.entry = entry;
        op.digests = &digests;
        return push(std::move(op));
    }
    // Holds the inflated block `bytes` lie in; copies them when they lie
    // elsewhere (libarchive's own buffer, reused at its next read).
    Status write(std::string_view bytes, off_t offset) {
        Op op;
        op.kind = Op::Write;
        op.offset = offset;
        op.size = bytes.size();
        const auto* at = reinterpret_cast<const uint8_t*>(bytes.data());
        if (m_blocks != nullptr && m_blocks->current() && at >= m_blocks->current()->data() &&
            at + bytes.size() <= m_blocks->current()->data() + m_blocks->current()->size()) {
            op.held = m_blocks->current();
            op.at = bytes.data();
        } else {
            op.bytes = take_buffer();
            op.bytes.assign(bytes.data(), bytes.size());
        }
        return push(std::move(op));
    }
    // The file is whole: its permissions, then its modification time when
    // one is given, and it is closed.
    Status end(mode_t mode, std::optional<timespec> mtime) {
        Op op;
        op.kind = Op::End;
        op.mode = mode;
        op.mtime = mtime;
        return push(std::move(op));
    }
    // Waits for every write and gives the first failure. Idempotent.
    Status finish() {
        {
            std::lock_guard lock(m_lock);
            m_closing = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
        return outcome();
    }

  private:
    struct Op {
        enum Kind { Begin, Write, End } kind = Write;
        UniqueFd fd;
        // A write's bytes: `size` of them at `at` in the block `held`, or
        // else in `bytes`.
        std::shared_ptr<const InflatedBlocks::Block> held;
        const char* at = nullptr;
        std::string bytes;
        size_t size = 0;
        off_t offset = 0;
        mode_t mode = 0;
        std::optional<timespec> mtime;
        size_t entry = 0;
        Digests* digests = nullptr;
    };
    // Enough to keep the writer busy while the reader inflates; the files
    // count too, each holding a descriptor until it is closed.
    static constexpr size_t max_queued_bytes = 4 * 1024 * 1024;
    static constexpr size_t max_queued_ops = 256;
    // Buffers kept for reuse; each holds up to an inflated block.
    static constexpr size_t max_spare = 2;

    Status outcome() {
        std::lock_guard lock(m_lock);
        if (m_error) return fail(*m_error);
        return ok_status();
    }

    std::string take_buffer() {
        std::lock_guard lock(m_lock);
        if (m_spare.empty()) return {};
        std::string b = std::move(m_spare.back());
        m_spare.pop_back();
        return b;
    }

    Status push(Op op) {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] {
            return m_error.has_value() || (m_queued_bytes < max_queued_bytes && m_queue.size() < max_queued_ops);
        });
        if (m_error) return fail(*m_error);
        m_queued_bytes += op.size;
        m_queue.push_back(std::move(op));
        lock.unlock();
        m_changed.notify_all();
        return ok_status();
    }

    // Hashing here rather than on the reading thread: inflating is what a
    // TAR install waits for, and this thread has time while it waits.
    void run() {
        UniqueFd file;
        FileHash hash;
        size_t entry = 0;
        Digests* digests = nullptr;
        for (;;) {
            Op op;
            {
                std::unique_lock lock(m_lock);
                m_changed.wait(lock, [&] { return !m_queue.empty() || m_closing; });
                if (m_queue.empty()) return;
                op = std::move(m_queue.front());
                m_queue.pop_front();
            }
            int err = 0;
            switch (op.kind) {
                case Op::Begin:
                    file = std::move(op.fd);
                    entry = op.entry;
                    digests = op.digests;
                    break;
                case Op::Write: {
                    const std::string_view bytes = op.held ? std::string_view(op.at, op.size) : op.bytes;
                    err = os::pwrite_all(file.get(), bytes, op.offset);
                    hash.add(bytes, static_cast<uint64_t>(op.offset));
                    op.held.reset();
                    break;
                }
                case Op::End:
                    if (digests != nullptr) digests->put(entry, hash.finish(), op.mode);
                    if (::fchmod(file.get(), op.mode) != 0) err = errno;
                    if (err == 0 && op.mtime) {
                        const timespec times[2] = {{0, UTIME_NOW}, *op.mtime};
                        if (::futimens(file.get(), times) != 0) err = errno;
                    }
                    if (const int closed = file.close(); err == 0) err = closed;
                    break;
            }
            std::lock_guard lock(m_lock);
            m_queued_bytes -= op.size;
            if (err != 0 && !m_error) {
                m_error = os::describe_errno(err);
                // Nothing queued after a failure is of any use.
                m_queue.clear();
                m_queued_bytes = 0;
            }
            if (op.kind == Op::Write && op.bytes.capacity() > 0 && m_spare.size() < max_spare) {
                m_spare.push_back(std::move(op.bytes));
            }
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Op> m_queue;
    std::vector<std::string> m_spare;
    size_t m_queued_bytes = 0;
    bool m_closing = false;
    std::optional<std::string> m_error;
    InflatedBlocks* m_blocks;
    // Last: started once everything it uses is.
    std::thread m_thread;
};

// Copies the entry's data into the open file, block by block as libarchive
// decompresses it, charging every byte to the budget first.
Status write_entry_data(archive* a, int fd, Budget& budget, WriteBehind* behind, FileHash* hash) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return ok_status();
        // libarchive reports a CRC mismatch as a mere warning; for us the
        // entry is broken.
        if (r != ARCHIVE_OK) return fail(archive_error(a, "cannot read the archive entry"));
        if (size == 0) continue;
        if (!budget.take(size)) return no_space();
        const std::string_view bytes(static_cast<const char*>(block), size);
        if (behind != nullptr) {
            if (Status s = behind->write(bytes, static_cast<off_t>(offset)); !s.ok()) return s;
        } else if (const int err = os::pwrite_all(fd, bytes, static_cast<off_t>(offset)); err != 0) {
            return fail(os::describe_errno(err));
        }
        if (hash != nullptr) hash->add(bytes, static_cast<uint64_t>(offset));
    }
}

// Makes the file an entry writes at `parts` below `root`.
Result<UniqueFd> create_entry_file(int root, const std::vector<std::string>& parts) {
    Result<UniqueFd> folder = open_folder(root, folder_of(parts));
    if (!folder.ok()) return folder.failure();
    // O_EXCL with O_NOFOLLOW: whatever an earlier entry left at this name was
    // removed when this one claimed it, so anything found there now, a link
    // above all, is refused rather than written through.
    UniqueFd fd{
        ::openat(folder->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!fd.valid()) return fail(os::describe_errno(errno));
    return fd;
}

// Once its data is written: records the file's digest, gives it its mode
// and time, and closes it.
Status finish_entry_file(UniqueFd fd, Status written, FileHash& hash, size_t index, Digests& digests, mode_t mode,
                         std::optional<timespec> mtime) {
    if (written.ok()) digests.put(index, hash.finish(), mode);
    if (written.ok() && ::fchmod(fd.get(), mode) != 0) written = fail(os::describe_errno(errno));
    if (written.ok() && mtime) {
        const timespec times[2] = {{0, UTIME_NOW}, *mtime};
        if (::futimens(fd.get(), times) != 0) written = fail(os::describe_errno(errno));
    }
    if (const int err = fd.close(); err != 0 && written.ok()) written = fail(os::describe_errno(err));
    return written;
}

// Unpacks one file entry; with `behind`, its writing is left to that thread.
Status unpack_file(archive* a, archive_entry* entry, size_t index, int root, const std::vector<std::string>& parts,
                   Kind kind, Budget& budget, Digests& digests, WriteBehind* behind = nullptr) {
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        !budget.fits(static_cast<uint64_t>(archive_entry_size(entry)))) {
        return no_space();
    }
    if (!budget.take(budget.block())) return no_space();
    Result<UniqueFd> fd = create_entry_file(root, parts);
    if (!fd.ok()) return fd.failure();
    const mode_t mode = file_permissions(archive_entry_perm(entry));
    // TAR keeps the entry's modification time; ZIP files get the time of
    // unpacking.
    std::optional<timespec> mtime;
    if (kind == Kind::TarGz && archive_entry_mtime_is_set(entry)) {
        mtime = timespec{static_cast<time_t>(archive_entry_mtime(entry)),
                         static_cast<long>(archive_entry_mtime_nsec(entry))};
    }
    if (behind != nullptr) {
        const int raw = fd->get();
        if (Status s = behind->begin(std::move(*fd), index, digests); !s.ok()) return s;
        if (Status s = write_entry_data(a, raw, budget, behind, nullptr); !s.ok()) return s;
        return behind->end(mode, mtime);
    }
    FileHash hash;
    Status written = write_entry_data(a, fd->get(), budget, nullptr, &hash);
    return finish_entry_file(std::move(*fd), std::move(written), hash, index, digests, mode, mtime);
}

// Unpacks one file entry of a ZIP through our own data reader.
Status unpack_zip_file(ZipDataReader& reader, const ZipEntry& e, mode_t perm, size_t index, int root,
                       const std::vector<std::string>& parts, Budget& budget, Digests& digests) {
    if (!budget.fits(e.size) || !budget.take(budget.block())) return no_space();
    Result<UniqueFd> fd = create_entry_file(root, parts);
    if (!fd.ok()) return fd.failure();
    FileHash hash;
    const int out = fd->get();
    Status written = reader.read(e, [&](std::string_view bytes, uint64_t offset) -> Status {
        if (!budget.take(bytes.size())) return no_space();
        if (const int err = os::pwrite_all(out, bytes, static_cast<off_t>(offset)); err != 0) {
            return fail(os::describe_errno(err));
        }
        hash.add(bytes, offset);
        return ok_status();
    });
    return finish_entry_file(std::move(*fd), std::move(written), hash, index, digests, file_permissions(perm),
                             std::nullopt);
}

// The first read after a seek: a ZIP entry's header and then some.
constexpr size_t first_read_size = 16 * 1024;
// The end-of-central-directory record and the longest comment after it.
constexpr size_t zip_tail_bytes = 22 + 65535;

// The build file as libarchive's source: 1 MiB reads, and a seek that lands
// inside the block already read costs nothing. libarchive's own file source
// reads a whole new block after every seek, and the ZIP reader seeks to each
// entry's header: thousands of small files would mean gigabytes of copying.
//
// A file still being downloaded is read only as far as its bytes are on disk,
// waiting for more; its end is the end of the download.
class BlockSource {
  public:
    BlockSource(int fd, const GrowingFile* grown) : m_fd(fd), m_grown(grown), m_block(read_block_size) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) m_size = st.st_size;
    }

    static la_ssize_t read(archive* a, void* self, const void** out) {
        auto* s = static_cast<BlockSource*>(self);
        if (s->m_pos < s->m_start || s->m_pos >= s->m_start + s->m_length) {
            // Reading on from the last block, the reads grow to the whole
            // block; after a seek they start small. Each ZIP thread seeks to
            // every entry's header, most of them to skip the entry, and a
            // full block for each would copy the archive over and over.
            const bool onward = s->m_length > 0 && s->m_pos == s->m_start + s->m_length;
            s->m_want = onward ? std::min(s->m_want * 2, s->m_block.size()) : first_read_size;
            size_t want = s->m_want;
            if (s->m_grown != nullptr) {
                const std::optional<uint64_t> on_disk = s->m_grown->wait_beyond(static_cast<uint64_t>(s->m_pos));
                if (!on_disk) {
                    archive_set_error(a, ECANCELED, "%s", std::string(download_stopped_text).c_str());
                    return -1;
                }
                want = static_cast<size_t>(std::min<uint64_t>(want, *on_disk - static_cast<uint64_t>(s->m_pos)));
            }
            // A whole file is read to its (perhaps shortened) end only.
            if (s->m_grown == nullptr) {
                want = static_cast<size_t>(std::clamp<off_t>(s->m_size - s->m_pos, 0, static_cast<off_t>(want)));
            }
            ssize_t n = 0;
            do {
                n = want == 0 ? 0 : ::pread(s->m_fd, s->m_block.data(), want, s->m_pos);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                archive_set_error(a, errno, "%s", os::describe_errno(errno).c_str());
                return -1;
            }
            s->m_start = s->m_pos;
            s->m_length = n;
            if (n == 0) return 0;
            s->hide_comment_length();
        }
        const off_t at = s->m_pos - s->m_start;
        *out = s->m_block.data() + at;
        const off_t n = s->m_length - at;
        s->m_pos += n;
        return static_cast<la_ssize_t>(n);
    }

    static la_int64_t seek(archive*, void* self, la_int64_t offset, int whence) {
        auto* s = static_cast<BlockSource*>(self);
        off_t base = whence == SEEK_CUR ? s->m_pos : whence == SEEK_END ? s->m_size : 0;
        const off_t target = base + static_cast<off_t>(offset);
        if (target < 0) return ARCHIVE_FATAL;
        s->m_pos = target;
        return target;
    }

    // A ZIP's end record may be followed by a comment of up to 64 KiB, but
    // libarchive looks for the record in the last 16 KiB only. The reader is
    // shown the file as if it ended with the record and had no comment.
    void hide_zip_comment() {
        const off_t tail = std::min<off_t>(m_size, static_cast<off_t>(zip_tail_bytes));
        std::string bytes(static_cast<size_t>(tail), '\0');
        if (::pread(m_fd, bytes.data(), bytes.size(), m_size - tail) != static_cast<ssize_t>(tail)) return;
        for (size_t i = bytes.size() >= 22 ? bytes.size() - 22 + 1 : 0; i-- > 0;) {
            if (std::memcmp(bytes.data() + i, "PK\x05\x06", 4) != 0) continue;
            const size_t comment = static_cast<unsigned char>(bytes[i + 20]) |
                                   (static_cast<size_t>(static_cast<unsigned char>(bytes[i + 21])) << 8);
            // Only a record whose comment runs exactly to the file's end.
            if (i + 22 + comment != bytes.size()) continue;
            if (comment == 0) return;
            m_size = m_size - tail + static_cast<off_t>(i) + 22;
            m_comment_length_at = m_size - 2;
            return;
        }
    }

    static la_int64_t skip(archive*, void* self, la_int64_t request) {
        auto* s = static_cast<BlockSource*>(self);
        const la_int64_t left = std::max<la_int64_t>(0, s->m_size - s->m_pos);
        const la_int64_t n = std::min(request, left);
        s->m_pos += static_cast<off_t>(n);
        return n;
    }

  private:
    // Zeroes the comment's length in the block just read, where it lies.
    void hide_comment_length() {
        if (m_comment_length_at < 0) return;
        for (off_t at = m_comment_length_at; at < m_comment_length_at + 2; ++at) {
            if (at >= m_start && at < m_start + m_length) m_block[static_cast<size_t>(at - m_start)] = 0;
        }
    }

    int m_fd;
    const GrowingFile* m_grown;
    off_t m_size = 0;
    off_t m_comment_length_at = -1;
    off_t m_pos = 0;
    std::vector<char> m_block;
    off_t m_start = 0;
    off_t m_length = 0;
    size_t m_want = first_read_size;
};

// The gzip layer of a tar.gz, between the build file and libarchive's TAR
// reader: ISA-L's inflate, more than twice as fast as zlib's, and inflating
// is what a tar.gz install waits for. Members written one after the other
// are read as one stream, as gzip does; whatever follows the last member
// without a gzip header of its own is ignored.
class GzipSource {
  public:
    GzipSource(BlockSource& raw, InflatedBlocks& blocks)
        : m_raw(raw), m_state(std::make_unique<inflate_state>()), m_blocks(blocks) {
        start_member();
    }

    // Blocks of this size are what the unpacking inflates into.
    static constexpr size_t inflated_block_size = 1024 * 1024;

    static la_ssize_t read(archive* a, void* self, const void** out) {
        auto* s = static_cast<GzipSource*>(self);
        inflate_state& z = *s->m_state;
        InflatedBlocks::Block& block = s->m_blocks.next();
        for (;;) {
            if (z.avail_in == 0 && !s->m_input_ended) {
                const void* in = nullptr;
                const la_ssize_t n = BlockSource::read(a, &s->m_raw, &in);
                if (n < 0) return -1;
                if (n == 0) {
                    s->m_input_ended = true;
                } else {
                    z.next_in = static_cast<uint8_t*>(const_cast<void*>(in));
                    z.avail_in = static_cast<uint32_t>(n);
                }
            }
            if (z.block_state == ISAL_BLOCK_FINISH) {
                if (z.avail_in == 0) {
                    if (s->m_input_ended) return 0;
                    continue;
                }
                if (z.next_in[0] != gzip_magic) return 0;
                s->start_member();
            }
            if (z.avail_in == 0 && s->m_input_ended) {
                archive_set_error(a, EILSEQ, "truncated gzip input");
                return -1;
            }
            z.next_out = block.data();
            z.avail_out = static_cast<uint32_t>(block.size());
            const int r = isal_inflate(&z);
            if (r < 0) {
                archive_set_error(a, EILSEQ, "%s", error_text(r, s->m_inflated));
                return -1;
            }
            const size_t produced = block.size() - z.avail_out;
            if (produced > 0) {
                s->m_inflated += produced;
                *out = block.data();
                return static_cast<la_ssize_t>(produced);
            }
        }
    }

  private:
    static constexpr uint8_t gzip_magic = 0x1f;

    void start_member() {
        inflate_state& z = *m_state;
        uint8_t* in = z.next_in;
        const uint32_t left = z.avail_in;
        isal_inflate_init(&z);
        // Parses the gzip header and checks the member's CRC at its end.
        z.crc_flag = ISAL_GZIP;
        z.next_in = in;
        z.avail_in = left;
    }

    static const char* error_text(int code, uint64_t inflated) {
        switch (code) {
            case ISAL_INVALID_WRAPPER:
            case ISAL_UNSUPPORTED_METHOD:
                // Not a gzip header where the file (or a member) starts.
                return inflated == 0 ? "Archive is not gzip-compressed" : "gzip data is corrupted";
            case ISAL_INCORRECT_CHECKSUM:
                return "gzip data is corrupted (CRC mismatch)";
            default:
                return "gzip data is corrupted";
        }
    }

    BlockSource& m_raw;
    std::unique_ptr<inflate_state> m_state;
    InflatedBlocks& m_blocks;
    uint64_t m_inflated = 0;
    bool m_input_ended = false;
};

// An open archive reader over the build file, set up for its kind.
class Reader {
  public:
    Reader(const fs::path& part, Kind kind, const GrowingFile* grown = nullptr)
        : m_kind(kind), m_fd(::open(part.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (!m_fd) {
            m_error = os::describe_errno(errno);
            return;
        }
        m_source = std::make_unique<BlockSource>(m_fd.get(), grown);
        m_archive.reset(archive_read_new());
        archive* a = m_archive.get();
        if (kind == Kind::Zip) {
            m_source->hide_zip_comment();
            // The seekable reader goes by the central directory, the
            // archive's own table of contents, rather than trusting local
            // headers; it also lets a reader skip an entry by seeking.
            archive_read_support_format_zip_seekable(a);
            archive_read_set_callback_data(a, m_source.get());
            archive_read_set_read_callback(a, BlockSource::read);
            archive_read_set_seek_callback(a, BlockSource::seek);
            archive_read_set_skip_callback(a, BlockSource::skip);
        } else {
            // A compressed stream is only ever read on.
            m_blocks = std::make_unique<InflatedBlocks>(GzipSource::inflated_block_size);
            m_gzip = std::make_unique<GzipSource>(*m_source, *m_blocks);
            archive_read_support_format_tar(a);
            archive_read_set_callback_data(a, m_gzip.get());
            archive_read_set_read_callback(a, GzipSource::read);
        }
        if (archive_read_open1(a) != ARCHIVE_OK) m_error = header_error(true);
    }

    // The error of opening, or none.
    const std::optional<std::string>& error() const { return m_error; }
    archive* get() const { return m_archive.get(); }
    // The blocks a compressed stream is inflated into; none for a ZIP.
    InflatedBlocks* blocks() const { return m_blocks.get(); }

    // After the last entry: reads the compressed stream to its end, so that
    // its trailer (the CRC and length of everything) is checked. The TAR
    // reader stops at its end marker, or at a clean end of its data, and
    // would never ask for the trailer: a file cut short by a few bytes
    // would install as whole.
    Status drain() {
        if (!m_gzip) return ok_status();
        for (;;) {
            const void* out = nullptr;
            const la_ssize_t n = GzipSource::read(get(), m_gzip.get(), &out);
            if (n == 0) return ok_status();
            if (n < 0) return fail(archive_error(get(), "cannot read the archive"));
        }
    }

    // The next entry; none at the end. Fails with the reader's description
    // ("Not a valid ZIP: " + it while the central directory is read).
    Result<archive_entry*> next() {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(get(), &entry);
        const bool first = m_first;
        m_first = false;
        if (r == ARCHIVE_EOF) return static_cast<archive_entry*>(nullptr);
        if (r < ARCHIVE_WARN || entry == nullptr || archive_entry_pathname(entry) == nullptr) {
            return fail(header_error(first));
        }
        return entry;
    }

  private:
    std::string header_error(bool first) {
        std::string text = archive_error(get(), "cannot read the archive");
        return m_kind == Kind::Zip && first ? "Not a valid ZIP: " + text : text;
    }

    Kind m_kind;
    // Freed in the reverse order: the archive first, as it reads through the
    // source, which reads the descriptor.
    UniqueFd m_fd;
    std::unique_ptr<BlockSource> m_source;
    std::unique_ptr<InflatedBlocks> m_blocks;
    std::unique_ptr<GzipSource> m_gzip;
    os::ArchiveReadPtr m_archive;
    bool m_first = true;
    std::optional<std::string> m_error;
};

// What to do with one entry, decided from its header alone.
struct Plan {
    // A refused link is skipped, and remembered.
    enum class Action { Skip, Folder, File, Link, RefusedLink } action = Action::Skip;
    std::vector<std::string> parts;
    uint64_t size = 0;
    std::string target;
};

// Checks an entry's name and says what it becomes. Unsafe names fail with
// the format's unsafe-paths text.
Result<Plan> plan_entry(archive* a, archive_entry* entry, Kind kind) {
    const std::string name(archive_entry_pathname(entry));
    if (kind == Kind::Zip && name.starts_with("__MACOSX/")) return Plan{};
    if (!safe_join(fs::path(), name)) return fail(std::string(kind == Kind::Zip ? zip_unsafe_text : tar_unsafe_text));

    Plan plan;
    plan.parts = name_parts(name);
    // The marker's name at the top is ours, there from the start of the
    // unpacking; whatever the build has there (it would be replaced by the
    // marker anyway) is skipped.
    if (!plan.parts.empty() && os::ascii_lower(plan.parts[0]) == marker_name) return Plan{};
    const mode_t type = archive_entry_filetype(entry);
    const bool is_dir = type == AE_IFDIR || (kind == Kind::Zip && (name.ends_with('/') || name.ends_with('\\')));
    if (is_dir) {
        plan.action = Plan::Action::Folder;
        return plan;
    }
    // A file or link named like the staging folder itself ("./") has
    // nowhere to go.
    if (plan.parts.empty()) return plan;
    if (type == AE_IFLNK && archive_entry_hardlink(entry) == nullptr) {
        const char* target = archive_entry_symlink(entry);
        // Linux builds ship versioned library links and links to their start
        // scripts; a link that leads anywhere else is skipped.
        plan.action = target != nullptr && target_stays_inside(folder_of(plan.parts), target)
                          ? Plan::Action::Link
                          : Plan::Action::RefusedLink;
        if (target != nullptr) plan.target = target;
        return plan;
    }
    // Hard links, devices, FIFOs and sparse files are not part of a game we
    // can vouch for; they are skipped, though their folders are made.
    if (type != AE_IFREG || archive_entry_hardlink(entry) != nullptr || archive_entry_sparse_count(entry) != 0) {
        return plan;
    }
    if (kind == Kind::Zip) {
        if (auto unsupported = unsupported_zip_method(a)) return fail(std::move(*unsupported));
    }
    plan.action = Plan::Action::File;
    const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    plan.size = size > 0 ? static_cast<uint64_t>(size) : 0;
    return plan;
}

// Puts the planned entry in the layout; a skipped entry still claims its
// folders.
Result<std::vector<Layout::Node>> claim(Layout& layout, const Plan& plan, size_t entry) {
    const std::string name = joined(plan.parts);
    switch (plan.action) {
        case Plan::Action::RefusedLink:
            layout.refuse_link(plan.parts);
            [[fallthrough]];
        case Plan::Action::Skip:
            return layout.claim(folder_of(plan.parts), NodeKind::Folder, name, entry);
        case Plan::Action::Folder:
            return layout.claim(plan.parts, NodeKind::Folder, name, entry);
        case Plan::Action::File:
            return layout.claim(plan.parts, NodeKind::File, name, entry, plan.size);
        case Plan::Action::Link:
            return layout.claim(plan.parts, NodeKind::Link, name, entry, 0, plan.target);
    }
    return std::vector<Layout::Node>{};
}

// Removes `name` in the folder `dir`, and everything in it when it is a
// folder, never following a link.
int remove_at(int dir, const std::string& name) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
    if (errno != EISDIR) return errno;
    UniqueFd sub{::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (!sub.valid()) return errno;
    const int sub_fd = sub.get();
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(sub_fd), ::closedir);
    if (!listing) return errno;
    // The listing owns the descriptor now.
    (void)sub.release();
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(listing.get())) {
        const std::string_view n(e->d_name);
        if (n != "." && n != "..") names.emplace_back(n);
    }
    for (const auto& n : names) {
        if (const int err = remove_at(sub_fd, n); err != 0) return err;
    }
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Makes the layout's links, once every file and folder is in place: after
// the first link no entry is written any more, so none can be written
// through one.
Status make_links(int root, const Layout& layout, Budget& budget) {
    for (const auto& [key, node] : layout.nodes()) {
        if (node.kind != NodeKind::Link || !resolves_inside(layout, node)) continue;
        // A link takes the room of its target's text, not of what it names.
        if (!budget.take(node.target.size())) return no_space();
        Result<UniqueFd> folder = open_folder(root, folder_of(node.parts));
        if (!folder.ok()) return fail(folder.error());
        if (::symlinkat(node.target.c_str(), folder->get(), node.parts.back().c_str()) != 0) {
            return fail(os::describe_errno(errno));
        }
    }
    return ok_status();
}

// TAR: one pass in stream order, each entry checked and unpacked in turn,
// the writing on a second thread; links at the end, once every file is
// written.
Status unpack_tar(const fs::path& part, int root, Layout& layout, Budget& budget, Digests& digests,
                  const GrowingFile* grown) {
    Reader reader(part, Kind::TarGz, grown);
    if (reader.error()) return fail(*reader.error());
    WriteBehind behind(reader.blocks());
    for (size_t index = 0;; ++index) {
        Result<archive_entry*> entry = reader.next();
        if (!entry.ok()) return fail(entry.error());
        if (*entry == nullptr) {
            if (Status whole = reader.drain(); !whole.ok()) return whole;
            if (Status written = behind.finish(); !written.ok()) return written;
            return make_links(root, layout, budget);
        }
        Result<Plan> plan = plan_entry(reader.get(), *entry, Kind::TarGz);
        if (!plan.ok()) return fail(plan.error());
        Result<std::vector<Layout::Node>> displaced = claim(layout, *plan, index);
        if (!displaced.ok()) return fail(displaced.error());
        // What an earlier entry wrote gives way to this one. Links are not
        // made yet, so only files and folders are on disk.
        for (const auto& node : *displaced) {
            if (node.kind == NodeKind::Link) continue;
            Result<UniqueFd> folder = open_folder(root, folder_of(node.parts));
            if (!folder.ok()) return fail(folder.error());
            if (const int err = remove_at(folder->get(), node.parts.back()); err != 0) {
                return fail(os::describe_errno(err));
            }
        }
        if (plan->action == Plan::Action::File) {
            if (index > 0) os::crash_point("unpack-under-way");
            if (Status s =
                    unpack_file(reader.get(), *entry, index, root, plan->parts, Kind::TarGz, budget, digests, &behind);
                !s.ok()) {
                return s;
            }
            continue;
        }
        // Folders are made as they come, for skipped entries and links too.
        const auto folder =
            plan->action == Plan::Action::Folder ? std::span<const std::string>(plan->parts) : folder_of(plan->parts);
        if (Result<UniqueFd> made = open_folder(root, folder); !made.ok()) return fail(made.error());
    }
}

// ZIP archives below this size unpack on one thread: a second one would
// cost more than it saves.
constexpr uint64_t parallel_zip_bytes = 16 * 1024 * 1024;

// ZIP: every name is checked first, from the headers alone, and the layout
// settled before anything is written; then the folders are made, the files
// unpacked by two threads, each with a reader of its own that seeks past the
// other's entries, and the links made last. Inflating is what an install
// waits for most, and ZIP entries can be inflated independently.
// What the archive reader said of an entry, to hold our own reading of the
// directory against.
struct ReaderSaw {
    std::string name;
    mode_t perm;
};

// The directory by our own reader, in the order the archive reader gives the
// entries (that of their data in the file), when the two agree on every
// entry and every file can be read by ZipDataReader; none otherwise, and the
// archive reader unpacks the build alone.
std::optional<std::vector<ZipEntry>> direct_directory(int fd, uint64_t size, const std::vector<ReaderSaw>& saw) {
    Result<std::vector<ZipEntry>> entries = read_zip_directory(
        [fd](uint64_t first, uint64_t length) -> Result<std::string> {
            std::string out(length, '\0');
            size_t done = 0;
            while (done < length) {
                const ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(first + done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return fail(std::string(broken_directory_text));
                done += static_cast<size_t>(n);
            }
            return out;
        },
        size);
    if (!entries.ok() || entries->size() != saw.size()) return std::nullopt;
    std::stable_sort(entries->begin(), entries->end(),
                     [](const ZipEntry& x, const ZipEntry& y) { return x.offset < y.offset; });
    for (size_t i = 0; i < saw.size(); ++i) {
        if ((*entries)[i].name != saw[i].name) return std::nullopt;
    }
    return std::move(*entries);
}

Status unpack_zip(const fs::path& part, int root, Layout& layout, Budget& budget, Digests& digests) {
    std::vector<ReaderSaw> saw;
    {
        Reader reader(part, Kind::Zip);
        if (reader.error()) {
            // libarchive does not recognise the 22-byte archive of no entries.
            const UniqueFd fd{::open(part.c_str(), O_RDONLY | O_CLOEXEC)};
            return fd && is_empty_zip(fd.get()) ? ok_status() : fail(*reader.error());
        }
        for (size_t index = 0;; ++index) {
            Result<archive_entry*> entry = reader.next();
            if (!entry.ok()) return fail(entry.error());
            if (*entry == nullptr) break;
            saw.push_back({archive_entry_pathname(*entry), archive_entry_perm(*entry)});
            Result<Plan> plan = plan_entry(reader.get(), *entry, Kind::Zip);
            if (!plan.ok()) return fail(plan.error());
            // Nothing is on disk yet: what a later entry displaces is simply
            // never written.
            if (auto displaced = claim(layout, *plan, index); !displaced.ok()) return fail(displaced.error());
        }
    }

    struct FileJob {
        size_t index;
        const std::vector<std::string>* parts;
        uint64_t size;
    };
    std::vector<FileJob> files;
    uint64_t declared = 0;
    for (const auto& [key, node] : layout.nodes()) {
        if (node.kind == NodeKind::File) {
            files.push_back({node.entry, &node.parts, node.size});
            declared += node.size + budget.block();
        }
    }
    std::sort(files.begin(), files.end(), [](const FileJob& x, const FileJob& y) { return x.index < y.index; });
    // The sizes come from the central directory; what does not fit is
    // refused before a byte is written.
    if (!budget.fits(declared)) return no_space();
    // Folders that hold a file are made by the threads on the file's way,
    // side by side with the unpacking; only those with no file below them
    // are made here.
    std::set<std::string> on_a_files_way;
    for (const auto& file : files) {
        const auto folder = folder_of(*file.parts);
        for (size_t n = folder.size(); n > 0; --n) {
            if (!on_a_files_way.insert(joined(folder.first(n))).second) break;
        }
    }
    for (const auto& [key, node] : layout.nodes()) {
        if (node.kind != NodeKind::Folder || on_a_files_way.contains(joined(node.parts))) continue;
        if (Result<UniqueFd> made = open_folder(root, node.parts); !made.ok()) return fail(made.error());
    }

    const UniqueFd zip_fd{::open(part.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!zip_fd) return fail(os::describe_errno(errno));
    struct stat zip_stat {};
    if (::fstat(zip_fd.get(), &zip_stat) != 0) return fail(os::describe_errno(errno));
    std::optional<std::vector<ZipEntry>> direct =
        direct_directory(zip_fd.get(), static_cast<uint64_t>(zip_stat.st_size), saw);
    if (direct) {
        for (const FileJob& file : files) {
            const ZipEntry& e = (*direct)[file.index];
            if (!zip_data_readable(e) || e.size != file.size) {
                direct.reset();
                break;
            }
        }
    }

    const unsigned workers = declared >= parallel_zip_bytes && files.size() >= 2 ? 2 : 1;
    // The threads take the files in archive order, each the next one not yet
    // taken, so both stay busy to the end: what a file costs depends on how
    // well it compresses as much as on its size, and neither is known well
    // enough to share the work out beforehand.
    std::atomic<size_t> next_job{0};

    std::atomic<bool> failed{false};
    std::mutex error_lock;
    std::optional<std::string> first_error;
    const auto record = [&](std::string text) {
        std::lock_guard lock(error_lock);
        if (!first_error) first_error = std::move(text);
        failed = true;
    };
    const auto work_direct = [&] {
        ZipDataReader reader(zip_fd.get(), static_cast<uint64_t>(zip_stat.st_size));
        while (!failed) {
            const size_t job = next_job.fetch_add(1);
            if (job >= files.size()) return;
            const size_t index = files[job].index;
            if (Status s = unpack_zip_file(reader, (*direct)[index], saw[index].perm, index, root, *files[job].parts,
                                           budget, digests);
                !s.ok()) {
                return record(s.error());
            }
        }
    };
    const auto work_by_reader = [&] {
        // The locale is per thread.
        Utf8LocaleScope utf8;
        Reader reader(part, Kind::Zip);
        if (reader.error()) return record(*reader.error());
        size_t index = 0;
        while (!failed) {
            const size_t job = next_job.fetch_add(1);
            if (job >= files.size()) return;
            // Past the entries the other thread took or that are not files.
            Result<archive_entry*> entry = fail("");
            do {
                entry = reader.next();
                if (!entry.ok()) return record(entry.error());
                if (*entry == nullptr) return;
            } while (index++ != files[job].index);
            if (Status s = unpack_file(reader.get(), *entry, files[job].index, root, *files[job].parts, Kind::Zip,
                                       budget, digests);
                !s.ok()) {
                return record(s.error());
            }
        }
    };
    const auto work = [&] {
        if (direct) {
            work_direct();
        } else {
            work_by_reader();
        }
    };
    if (workers > 1) {
        std::thread helper(work);
        work();
        helper.join();
    } else {
        work();
    }
    if (first_error) return fail(*first_error);
    return make_links(root, layout, budget);
}

// Whether the file system holding the staging folder folds case, asked of
// the file system itself: a file made under a lower-case name is looked up
// under its upper-case twin. Its type cannot tell: ext4 folds case per
// folder when asked to, and a FUSE file system may do as it likes. The
// folder is new and empty, so the name is free.
Result<bool> folds_case(int root) {
    constexpr const char* lower = ".quilmor-case-probe";
    constexpr const char* upper = ".QUILMOR-CASE-PROBE";
    UniqueFd probe{::openat(root, lower, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!probe.valid()) return fail(os::describe_errno(errno));
    struct stat made {};
    struct stat twin {};
    const bool folds = ::fstat(probe.get(), &made) == 0 && ::fstatat(root, upper, &twin, AT_SYMLINK_NOFOLLOW) == 0 &&
                       made.st_dev == twin.st_dev && made.st_ino == twin.st_ino;
    ::unlinkat(root, lower, 0);
    return folds;
}

// What the layout put on disk, as the build's file list: every folder, every
// file with the digest its unpacking computed, and the links that were made.
// The marker is ours, not the build's.
Result<FileList> list_of(const Layout& layout, const Digests& digests) {
    FileList list;
    for (const auto& [key, node] : layout.nodes()) {
        ListedEntry e;
        e.path = joined(node.parts);
        if (e.path == marker_name) continue;
        switch (node.kind) {
            case NodeKind::Folder:
                e.kind = ListedKind::Folder;
                break;
            case NodeKind::Link:
                if (!resolves_inside(layout, node)) continue;
                e.kind = ListedKind::Link;
                e.target = node.target;
                break;
            case NodeKind::File: {
                const std::optional<Digests::Digest> digest = digests.get(node.entry);
                if (!digest) return fail("cannot read the archive entry " + node.entry_name);
                e.kind = ListedKind::File;
                e.size = node.size;
                e.mode = digest->mode;
                e.sha256 = digest->sha256;
                break;
            }
        }
        list.entries.push_back(std::move(e));
    }
    std::sort(list.entries.begin(), list.entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.path < b.path; });
    return list;
}

Status unpack_archive(const fs::path& part, const fs::path& staging, Kind kind, NameCase name_case, Budget& budget,
                      const GrowingFile* grown, FileList* listed) {
    Utf8LocaleScope utf8;
    UniqueFd root{::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (!root.valid()) return fail(os::describe_errno(errno));
    bool folds = name_case == NameCase::Insensitive;
    if (name_case == NameCase::Probe) {
        Result<bool> probed = folds_case(root.get());
        if (!probed.ok()) return fail(probed.error());
        folds = *probed;
    }
    Layout layout(kind, folds);
    Digests digests;
    Status unpacked = kind == Kind::Zip ? unpack_zip(part, root.get(), layout, budget, digests)
                                        : unpack_tar(part, root.get(), layout, budget, digests, grown);
    if (!unpacked.ok() || listed == nullptr) return unpacked;
    Result<FileList> list = list_of(layout, digests);
    if (!list.ok()) return fail(list.error());
    *listed = std::move(*list);
    return ok_status();
}

// A build of one file: copied through our hands rather than by the kernel,
// as its digest is wanted and the bytes pass through either way.
Status copy_single(const fs::path& part, const fs::path& target, Budget& budget, FileList* listed) {
    const UniqueFd in{::open(part.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!in) return fail(os::describe_errno(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return fail(os::describe_errno(errno));
    if (!budget.take(static_cast<uint64_t>(st.st_size))) return no_space();
    constexpr mode_t mode = 0644;
    UniqueFd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode)};
    if (!out) return fail(os::describe_errno(errno));
    Status outcome = ok_status();
    FileHash hash;
    uint64_t copied = 0;
    std::vector<char> buffer(read_block_size);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            outcome = fail(os::describe_errno(errno));
            break;
        }
        if (n == 0) break;
        const std::string_view bytes(buffer.data(), static_cast<size_t>(n));
        if (const int err = os::write_all(out.get(), bytes); err != 0) {
            outcome = fail(os::describe_errno(err));
            break;
        }
        hash.add(bytes, copied);
        copied += bytes.size();
    }
    // The copy is only whole once the close has said so.
    if (const int err = out.close(); err != 0 && outcome.ok()) outcome = fail(os::describe_errno(err));
    if (outcome.ok() && listed != nullptr) {
        ListedEntry e;
        e.path = target.filename().string();
        e.kind = ListedKind::File;
        e.size = copied;
        e.mode = mode;
        e.sha256 = hash.finish();
        listed->entries = {std::move(e)};
    }
    return outcome;
}

void write_marker(const fs::path& staging) {
    const fs::path path = staging / std::string(marker_name);
    // An archive may bring a ".quilmor" of its own, a link even; the marker
    // takes its place rather than being written through it.
    ::unlink(path.c_str());
    // Without the marker the game installs all the same; only a later
    // install over it will not know the folder for ours.
    if (const int err = os::write_file(path, marker_text, O_EXCL | O_NOFOLLOW, 0644); err != 0) {
        os::log_ignored("writing the install marker " + path.string(), os::describe_errno(err));
    }
}

}  // namespace

namespace {

Status extract_kind(const fs::path& part, const fs::path& staging, Kind kind, std::string_view file_name,
                    const ExtractLimits& limits, const GrowingFile* grown, FileList* listed) {
    std::error_code ec;
    // symlink_status: a link left at the staging path is removed, not followed.
    if (fs::exists(fs::symlink_status(staging, ec))) {
        fs::remove_all(staging, ec);
        if (ec) return fail(os::describe(ec));
    }
    if (Status made = create_dirs(staging); !made.ok()) return made;
    // Marked ours before the first entry: a crash while unpacking leaves a
    // folder that start-up knows for ours and removes, so no file whose
    // build was never checked outlives a restart.
    write_marker(staging);

    const std::optional<os::VolumeSpace> volume = os::volume_space(staging);
    uint64_t space = UINT64_MAX;
    if (limits.space) {
        space = *limits.space;
    } else if (volume) {
        // The volume keeps some room of its own: after a game that fills it
        // to the last block, neither the launcher's records nor any other
        // program's files could be saved.
        const uint64_t reserve = std::min<uint64_t>(volume->total_bytes / 100, max_reserve_bytes);
        const uint64_t kept = reserve + limits.pending_bytes;
        space = volume->free_bytes > kept ? volume->free_bytes - kept : 0;
    }
    Budget budget(space, volume && volume->block_bytes > 0 ? volume->block_bytes : os::VolumeSpace{}.block_bytes);

    Status unpacked = ok_status();
    if (kind == Kind::Single) {
        const auto name = last_component(file_name);
        unpacked = copy_single(part, name ? staging / *name : staging, budget, listed);
    } else {
        unpacked = unpack_archive(part, staging, kind, limits.name_case, budget, grown, listed);
    }
    if (!unpacked.ok()) {
        // Whatever was unpacked is of no use, and after a full disk it is
        // what keeps the disk full. The build file stays: Resume unpacks it
        // again without downloading it.
        os::remove_leftover(staging);
        return unpacked;
    }
    write_marker(staging);
    return ok_status();
}

}  // namespace

Status extract_build(const fs::path& part, const fs::path& staging, std::string_view archive_kind,
                     std::string_view file_name, const ExtractLimits& limits, FileList* listed) {
    const Kind kind = archive_kind == "zip" ? Kind::Zip : archive_kind == "tar.gz" ? Kind::TarGz : Kind::Single;
    return extract_kind(part, staging, kind, file_name, limits, nullptr, listed);
}

Status extract_growing_build(const fs::path& part, const GrowingFile& grown, const fs::path& staging,
                             const ExtractLimits& limits, FileList* listed) {
    Status s = extract_kind(part, staging, Kind::TarGz, "", limits, &grown, listed);
    // The gzip reader words a source that stops as a stream that was cut
    // short; the reason is the download's.
    if (!s.ok() && grown.abandoned()) return fail(std::string(download_stopped_text));
    return s;
}

void GrowingFile::grew(uint64_t on_disk) {
    {
        std::lock_guard lock(m_lock);
        m_on_disk = std::max(m_on_disk, on_disk);
    }
    m_changed.notify_all();
}

void GrowingFile::complete() {
    {
        std::lock_guard lock(m_lock);
        m_complete = true;
    }
    m_changed.notify_all();
}

void GrowingFile::abandon() {
    {
        std::lock_guard lock(m_lock);
        m_abandoned = true;
    }
    m_changed.notify_all();
}

bool GrowingFile::abandoned() const {
    std::lock_guard lock(m_lock);
    return m_abandoned;
}

std::optional<uint64_t> GrowingFile::wait_beyond(uint64_t offset) const {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_abandoned || m_complete || m_on_disk > offset; });
    if (m_abandoned) return std::nullopt;
    return std::max(m_on_disk, offset);
}

}  // namespace quilmor::install
