/*
 * Finds and decodes a ZIP file's central directory through a caller's byte source, working
 * backwards from the end of the file. The end record, or its ZIP64 counterpart, gives the
 * directory's place, size and entry count, which are checked against the file size before anything
 * is reserved or fetched. Each record then becomes one ZipEntry, and zip_data_start later turns an
 * entry's offset into the place of its data.
 */
#include "install/zip_directory.hpp"

#include <algorithm>

#include "install/unpack_names.hpp"

namespace quilmor::install {

// The bytes go through unsigned char so that values from 0x80 up are not sign-extended: 0x34 0x12
// reads as 0x1234. The caller must make sure that both bytes exist.
uint16_t zip_u16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
uint32_t zip_u32(std::string_view b, size_t at) {
    return zip_u16(b, at) | (static_cast<uint32_t>(zip_u16(b, at + 2)) << 16);
}
uint64_t zip_u64(std::string_view b, size_t at) {
    return zip_u32(b, at) | (static_cast<uint64_t>(zip_u32(b, at + 4)) << 32);
}

namespace {

Result<std::vector<ZipEntry>> broken() { return fail(std::string(broken_directory_text)); }

}  // namespace

Result<std::vector<ZipEntry>> read_zip_directory(const ZipBytes& bytes, uint64_t file_size) {
    // The end record is 22 bytes and may be followed by a comment of up to
    // 64 KiB; builds rarely carry one, so a short tail is asked first.
    const auto find_end = [](std::string_view t) {
        // Searches backwards from the last place where 22 bytes still fit, so the match nearest
        // the end wins. A tail of 4096 bytes starts at 4074; one under 22 bytes gives no rounds.
        for (size_t i = t.size() >= 22 ? t.size() - 22 + 1 : 0; i-- > 0;) {
            if (t.compare(i, 4, "PK\x05\x06") == 0) return i;
        }
        return std::string_view::npos;
    };
    uint64_t tail_length = std::min<uint64_t>(file_size, 4096);
    Result<std::string> tail = bytes(file_size - tail_length, tail_length);
    if (!tail.ok()) return tail.failure();
    size_t end = find_end(*tail);
    if (end == std::string_view::npos && tail_length < file_size) {
        // Room for the end record, the longest comment and the 20-byte ZIP64 locator before them.
        tail_length = std::min<uint64_t>(file_size, 22 + 65535 + 20);
        tail = bytes(file_size - tail_length, tail_length);
        if (!tail.ok()) return tail.failure();
        end = find_end(*tail);
    }
    if (end == std::string_view::npos) return broken();
    const std::string_view t = *tail;
    uint64_t count = zip_u16(t, end + 10);
    uint64_t dir_size = zip_u32(t, end + 12);
    uint64_t dir_offset = zip_u32(t, end + 16);
    // A field filled with ones says that the real value did not fit and stands in the ZIP64
    // record.
    if (dir_offset == 0xffffffff || dir_size == 0xffffffff || count == 0xffff) {
        // ZIP64: a locator just before the end record names its own end record.
        if (end < 20 || t.compare(end - 20, 4, "PK\x06\x07") != 0) return broken();
        const uint64_t at = zip_u64(t, end - 20 + 8);
        // Keeps the next subtraction from wrapping; a record cut off by the end of the file fails
        // the size test below.
        if (at >= file_size) return broken();
        Result<std::string> record = bytes(at, std::min<uint64_t>(56, file_size - at));
        if (!record.ok()) return record.failure();
        if (record->size() < 56 || record->compare(0, 4, "PK\x06\x06") != 0) return broken();
        count = zip_u64(*record, 32);
        dir_size = zip_u64(*record, 40);
        dir_offset = zip_u64(*record, 48);
    }
    // A game of a hundred thousand files has a directory of about 10 MB.
    constexpr uint64_t max_directory_bytes = uint64_t{64} << 20;
    if (dir_offset > file_size || dir_size > file_size - dir_offset || dir_size > max_directory_bytes) {
        return broken();
    }
    // Every record is at least 46 bytes: a count beyond that is a lie, and
    // would reserve memory for it.
    if (count > dir_size / 46) return broken();
    std::string directory;
    const uint64_t tail_start = file_size - tail_length;
    // A directory that starts inside the tail is already in memory, which saves a request. In a
    // file of 10000 bytes with a 4096-byte tail, the tail starts at 5904, so a directory at 9000
    // begins at 3096 in it.
    if (dir_offset >= tail_start) {
        directory = std::string(t.substr(dir_offset - tail_start, dir_size));
    } else {
        Result<std::string> got = bytes(dir_offset, dir_size);
        if (!got.ok()) return got.failure();
        directory = std::move(*got);
    }
    std::vector<ZipEntry> entries;
    entries.reserve(count);
    const std::string_view d = directory;
    size_t at = 0;
    for (uint64_t n = 0; n < count; ++n) {
        if (at + 46 > d.size() || d.compare(at, 4, "PK\x01\x02") != 0) return broken();
        ZipEntry e;
        e.flags = zip_u16(d, at + 8);
        e.method = zip_u16(d, at + 10);
        e.crc32 = zip_u32(d, at + 16);
        e.compressed = zip_u32(d, at + 20);
        e.size = zip_u32(d, at + 24);
        const uint16_t name_length = zip_u16(d, at + 28);
        const uint16_t extra_length = zip_u16(d, at + 30);
        const uint16_t comment_length = zip_u16(d, at + 32);
        e.offset = zip_u32(d, at + 42);
        if (at + 46 + name_length + extra_length + comment_length > d.size()) return broken();
        e.name = std::string(d.substr(at + 46, name_length));
        // ZIP64 sizes and offset, in this order, for each field that says so.
        const std::string_view extra = d.substr(at + 46 + name_length, extra_length);
        // Each extra field is an id, a length and that many bytes. One that overruns the block
        // ends the walk without failing the entry, and its sizes stay as read so far.
        for (size_t x = 0; x + 4 <= extra.size();) {
            const uint16_t id = zip_u16(extra, x);
            const uint16_t length = zip_u16(extra, x + 2);
            if (x + 4 + length > extra.size()) break;
            if (id == 0x0001) {
                size_t f = x + 4;
                const auto take = [&](uint64_t& field) {
                    // Only fields that hold the marker take up 8 bytes, so f moves on just for
                    // those. When only the offset is marked, it is the first value in the block.
                    if (field == 0xffffffff && f + 8 <= x + 4 + length) {
                        field = zip_u64(extra, f);
                        f += 8;
                    }
                };
                take(e.size);
                take(e.compressed);
                take(e.offset);
            }
            x += 4 + length;
        }
        e.extra_length = extra_length;
        at += 46 + name_length + extra_length + comment_length;
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string zip_unpack_path(std::string_view name) { return unpack::joined(unpack::name_parts(name)); }

// Adds the fixed 30 bytes and the local header's own name and extra lengths: an entry at 1000 with
// a name of 8 and an extra of 4 has its data at 1042.
std::optional<uint64_t> zip_data_start(std::string_view local_header, uint64_t entry_offset) {
    if (local_header.size() < 30 || local_header.compare(0, 4, "PK\x03\x04") != 0) return std::nullopt;
    return entry_offset + 30 + static_cast<uint64_t>(zip_u16(local_header, 26)) + zip_u16(local_header, 28);
}

}  // namespace quilmor::install
