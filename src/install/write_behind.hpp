// The writing side of unpacking: the digest of each file from the bytes on
// their way to the disk, and the thread that writes a compressed stream's
// files while the reading thread inflates the next bytes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "install/hash.hpp"
#include "os/files.hpp"
#include "os/result.hpp"
#include "os/sys_error.hpp"
#include "os/unique_fd.hpp"

namespace quilmor::install::unpack {

namespace fs = std::filesystem;
using os::UniqueFd;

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

}  // namespace quilmor::install::unpack
