// Small helpers shared by the local store service: hashing, random codes,
// text escaping, times and file writes. Every function here is thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quilmor::devstore {

// SHA-256 of a file's contents as 64 lower-case hexadecimal characters.
// Throws std::runtime_error when the file cannot be read.
std::string sha256_file(const std::filesystem::path& path);
std::string sha256_hex(std::string_view data);

// `bytes` random bytes from the system's generator, as lower-case hex.
std::string random_hex(std::size_t bytes);
// A code a person can read and type: letters without look-alikes, e.g. "KXRT-WMPB".
std::string random_user_code();

// The first 16 bytes of a hex digest written as 8-4-4-4-12 hex, the form of our build ids.
std::string uuid_from_hex(std::string_view hex);

std::string base64(std::string_view data);
std::string svg_data_uri(std::string_view svg);

std::string html_escape(std::string_view text);
std::string xml_escape(std::string_view text);

// Wall-clock seconds since the Unix epoch (signed, as the service's records
// count back from now), and the same as ISO 8601 UTC text.
std::int64_t now_seconds();
std::string iso_time(std::int64_t seconds);

std::string read_text_file(const std::filesystem::path& path);
// Writes through a sibling temporary file and a rename. Throws on failure.
void write_file_atomic(const std::filesystem::path& path, std::string_view data);

}  // namespace quilmor::devstore
