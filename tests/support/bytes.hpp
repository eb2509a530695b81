// Bytes for tests: encodings and digests worked out apart from the code under
// test, and data that does not compress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quilmor::test {

// Standard base64 with padding, as minisign writes it.
std::string base64(std::string_view bytes);

// SHA-256 in lower-case hex.
std::string sha256_hex(std::string_view bytes);

// The same bytes for the same seed; they do not compress, so a download takes many chunks.
std::string random_bytes(size_t size, uint32_t seed = 7);

}  // namespace quilmor::test
