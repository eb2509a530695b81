// Where the archive reader's bytes come from: the build file read in large
// blocks (as far as a download has written it), a gzip stream inflated with
// ISA-L, and the libarchive reader set up over them for each kind of build.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/extract.hpp"
#include "install/hash.hpp"
#include "install/unpack_names.hpp"
#include "install/write_behind.hpp"
#include "os/archive_owners.hpp"
#include "os/files.hpp"
#include "os/result.hpp"
#include "os/sys_error.hpp"
#include "os/unique_fd.hpp"

namespace quilmor::install::unpack {

namespace fs = std::filesystem;
using os::UniqueFd;

constexpr std::string_view download_stopped_text = "Download stopped";

std::string archive_error(archive* a, std::string_view fallback);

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
        if (os::pread_full(m_fd, bytes.data(), bytes.size(), m_size - tail) != static_cast<ssize_t>(tail)) return;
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

}  // namespace quilmor::install::unpack
