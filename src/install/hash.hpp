// SHA-256 of build files: a digest that can be fed as bytes arrive, and the
// whole-file form used when a complete partial file is found on disk.
// A Sha256 belongs to one thread at a time; hash_file may run anywhere (the
// install job runs it on the blocking pool).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "os/result.hpp"
#include "os/ssl_owners.hpp"

namespace quilmor::install {

// Block size for reading build files: large reads keep hashing and unpacking
// at disk speed with few system calls.
inline constexpr size_t read_block_size = 1024 * 1024;

class Sha256 {
  public:
    Sha256();

    void update(std::string_view bytes);
    // Starts again from no bytes.
    void reset();
    // 64 lower-case hexadecimal characters; the digest is then reset.
    std::string hex_digest();

  private:
    os::MdCtx m_ctx;
};

// Feeds the first `length` bytes of the open file `fd` into `sha`, reading
// from the start in read_block_size blocks. Fails with the system's
// description when the file cannot be read or is shorter than `length`.
Status hash_prefix(int fd, uint64_t length, Sha256& sha);

// The SHA-256 of the file's contents as 64 lower-case hexadecimal characters,
// or the system's description of the error of opening or reading it.
Result<std::string> hash_file(const std::filesystem::path& path);

}  // namespace quilmor::install
