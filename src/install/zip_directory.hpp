// A ZIP file's central directory, its own table of contents: where each
// entry's bytes are, how they are packed and what they inflate to. Read from
// any byte source: the installed build's file, or a store's ranges when only
// a few entries are wanted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/result.hpp"

namespace quilmor::install {

struct ZipEntry {
    // The name as stored, byte for byte.
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
    // Where the entry's local header starts.
    uint64_t offset = 0;
    uint16_t extra_length = 0;
};

// The bytes [first, first + length) of the ZIP file.
using ZipBytes = std::function<Result<std::string>(uint64_t first, uint64_t length)>;

inline constexpr std::string_view broken_directory_text = "The build’s table of contents could not be read";

// The entries in the directory's order, with ZIP64 sizes and offsets
// resolved. Fails with broken_directory_text when the directory cannot be
// found or does not hold together, or with what `bytes` failed with.
Result<std::vector<ZipEntry>> read_zip_directory(const ZipBytes& bytes, uint64_t file_size);

// The path an entry unpacks to: its components joined by "/", "\" taken as
// a separator and empty and "." components left out, as unpacking does.
std::string zip_unpack_path(std::string_view name);

// Where the entry's data starts, from the first bytes of its local header
// (at least 30); none when they are not a local header. The local header's
// extra field may differ from the directory's.
std::optional<uint64_t> zip_data_start(std::string_view local_header, uint64_t entry_offset);

// The little-endian fields of ZIP records.
uint16_t zip_u16(std::string_view b, size_t at);
uint32_t zip_u32(std::string_view b, size_t at);
uint64_t zip_u64(std::string_view b, size_t at);

}  // namespace quilmor::install
