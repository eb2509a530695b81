// Small text helpers with one spelling across the launcher.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quilmor::os {

enum class HexCase { Lower, Upper };

// Two hexadecimal digits a byte, in order.
std::string hex_encode(std::span<const unsigned char> bytes, HexCase letters = HexCase::Lower);

// A–Z made a–z; every other byte, UTF-8 included, is kept.
std::string ascii_lower(std::string_view text);

// The text without the spaces, tabs and line ends around it.
std::string_view trim(std::string_view text);

// Whether the address starts with "http://" or "https://": the only kinds the
// launcher fetches or hands to the browser. The scheme compares without
// regard to case, as URLs define it ("HTTPS://" is an https address).
bool is_web_address(std::string_view url);

// Whether text read from a file may be handed to the system as a path: it
// holds no NUL byte. The system reads a path only up to its first NUL, so
// "/usr\0/../games/g" would be checked as one folder and deleted as another.
bool can_be_path(std::string_view text);

// The deepest nesting the launcher reads from JSON text it did not write
// itself (bridge calls, store answers, files on disk, bodies the local store
// service is sent). Copying, writing and destroying a value recurse once a
// level, so a body 100,000 levels deep would overflow the stack.
constexpr int max_json_depth = 256;

// Whether no array or object in `text` opens more than `max_depth` levels deep
// (the outermost bracket is level 1). Brackets inside string literals do not
// count. The text need not be valid JSON: this runs before the parser, which
// then judges the rest.
bool json_nesting_within(std::string_view text, int max_depth = max_json_depth);

}  // namespace quilmor::os
