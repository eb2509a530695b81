// One ZIP entry's data, read straight from the build file by where the
// central directory says it is: stored or Deflate (inflated with ISA-L, more
// than twice as fast as zlib), its CRC-32 checked. Unpacking a ZIP build
// spends most of its time here, so this path avoids the general archive
// reader's copies as well as its slower inflater.
#pragma once

#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "install/zip_directory.hpp"
#include "os/result.hpp"

namespace quilmor::install {

// Takes each block of an entry's data, in order, at its offset in the file.
using ZipBlock = std::function<Status(std::string_view bytes, uint64_t offset)>;

// Whether ZipDataReader can read the entry: stored or Deflate, not encrypted.
bool zip_data_readable(const ZipEntry& e);

// Reads entries of one ZIP file; one reader per thread.
class ZipDataReader {
  public:
    ZipDataReader(int fd, uint64_t file_size);
    ZipDataReader(const ZipDataReader&) = delete;
    ZipDataReader& operator=(const ZipDataReader&) = delete;
    ~ZipDataReader();

    // Hands the entry's data to `put` block by block. Fails when the data
    // is cut short, does not inflate, inflates to another size than the
    // directory says, or has another CRC-32; `put`'s failure stops it.
    Status read(const ZipEntry& e, const ZipBlock& put);

  private:
    Status read_at(uint64_t offset, size_t length, char* out) const;

    int m_fd;
    uint64_t m_file_size;
    std::vector<char> m_in;
    std::vector<char> m_out;
    std::unique_ptr<inflate_state> m_inflate;
};

}  // namespace quilmor::install
