/*
 * Streams one entry of a ZIP file to a callback, starting from the offset and sizes that the
 * central directory gave. The read method finds the data through the local header, then copies
 * stored bytes or inflates Deflate ones through two fixed buffers. Both paths hand their blocks to
 * one shared step that bounds the size, extends the CRC and calls put. The CRC and the final size
 * are compared only after the last block, so put may already have received every byte of an entry
 * that then fails.
 */
#include "install/zip_data.hpp"

#include <isa-l/crc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "os/files.hpp"
#include "os/sys_error.hpp"

namespace quilmor::install {

namespace {

// Big enough that a read or a write is not a cost of its own, small enough
// that what was just inflated is still in the cache when it is checked,
// hashed and written.
constexpr size_t block_bytes = 256 * 1024;

constexpr std::string_view truncated_text = "Truncated ZIP file data";
constexpr std::string_view wrong_size_text = "ZIP uncompressed data is wrong size";
constexpr std::string_view inflate_text = "ZIP decompression failed";

Status failed(std::string_view text) { return fail(std::string(text)); }

}  // namespace

bool zip_data_readable(const ZipEntry& e) { return (e.method == 0 || e.method == 8) && (e.flags & 1) == 0; }

// The buffers and the inflate state are allocated once and reused by each read, so two reads must
// not run on one reader at the same time.
ZipDataReader::ZipDataReader(int fd, uint64_t file_size)
    : m_fd(fd),
      m_file_size(file_size),
      m_in(block_bytes),
      m_out(block_bytes),
      m_inflate(std::make_unique<inflate_state>()) {}

ZipDataReader::~ZipDataReader() = default;

Status ZipDataReader::read_at(uint64_t offset, size_t length, char* out) const {
    const ssize_t n = os::pread_full(m_fd, out, length, static_cast<off_t>(offset));
    if (n < 0) return fail(os::describe_errno(errno));
    if (static_cast<size_t>(n) < length) return failed(truncated_text);
    return ok_status();
}

Status ZipDataReader::read(const ZipEntry& e, const ZipBlock& put) {
    if (!zip_data_readable(e)) return failed(inflate_text);
    char header[30];
    // The offset is compared first so that the subtraction cannot wrap; adding 30 to an offset
    // near the 64-bit limit would.
    if (e.offset > m_file_size || m_file_size - e.offset < sizeof header) return failed(truncated_text);
    if (Status s = read_at(e.offset, sizeof header, header); !s.ok()) return s;
    const std::optional<uint64_t> start = zip_data_start(std::string_view(header, sizeof header), e.offset);
    if (!start) return fail("ZIP entry has no local header where the directory says");
    if (*start > m_file_size || m_file_size - *start < e.compressed) return failed(truncated_text);

    uint32_t crc = 0;
    uint64_t written = 0;
    const auto deliver = [&](const char* bytes, size_t n) -> Status {
        // Written never passes e.size, so the subtraction cannot wrap. With a size of 100 and 90
        // written, a block of 11 fails here before put sees it.
        if (n > e.size - written) return failed(wrong_size_text);
        crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(bytes), n);
        if (Status s = put(std::string_view(bytes, n), written); !s.ok()) return s;
        written += n;
        return ok_status();
    };

    uint64_t in_at = *start;
    uint64_t in_left = e.compressed;
    if (e.method == 0) {
        while (in_left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(in_left, m_in.size()));
            if (Status s = read_at(in_at, n, m_in.data()); !s.ok()) return s;
            if (Status s = deliver(m_in.data(), n); !s.ok()) return s;
            in_at += n;
            in_left -= n;
        }
    } else {
        inflate_state& z = *m_inflate;
        isal_inflate_init(&z);
        // ZIP holds bare Deflate data without a zlib or gzip wrapper, and deliver computes the
        // CRC. This is set after the init call, which resets the field.
        z.crc_flag = ISAL_DEFLATE;
        z.avail_in = 0;
        for (;;) {
            // Refilled only once all input is used, because next_in points into m_in and an
            // earlier read would overwrite unread bytes.
            if (z.avail_in == 0 && in_left > 0) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(in_left, m_in.size()));
                if (Status s = read_at(in_at, n, m_in.data()); !s.ok()) return s;
                z.next_in = reinterpret_cast<uint8_t*>(m_in.data());
                z.avail_in = static_cast<uint32_t>(n);
                in_at += n;
                in_left -= n;
            }
            z.next_out = reinterpret_cast<uint8_t*>(m_out.data());
            z.avail_out = static_cast<uint32_t>(m_out.size());
            // Noted before the call, which lowers avail_in: a round that uses up the last input
            // may produce nothing and still not mean a cut stream.
            const bool had_input = z.avail_in > 0;
            if (isal_inflate(&z) != ISAL_DECOMP_OK) return failed(inflate_text);
            const size_t produced = m_out.size() - z.avail_out;
            if (produced > 0) {
                if (Status s = deliver(m_out.data(), produced); !s.ok()) return s;
            }
            if (z.block_state == ISAL_BLOCK_FINISH) break;
            // Out of input with the stream unfinished: the entry is cut short.
            if (produced == 0 && !had_input && in_left == 0) return failed(truncated_text);
        }
    }
    // Too much data has already failed in deliver, so this catches data that ended early.
    if (written != e.size) return failed(wrong_size_text);
    if (crc != e.crc32) {
        char text[64];
        std::snprintf(text, sizeof text, "ZIP bad CRC: 0x%08x should be 0x%08x", crc, e.crc32);
        return fail(std::string(text));
    }
    return ok_status();
}

}  // namespace quilmor::install
