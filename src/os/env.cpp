/*
 * Decodes UTF-8 strictly, one code point at a time; is_valid_utf8 runs that decoder over a whole
 * string, and env_text uses it to turn away values that are not UTF-8.
 */
#include "os/env.hpp"

#include <cstdlib>

namespace quilmor::os {

std::optional<char32_t> next_code_point(std::string_view s, size_t& at) {
    if (at >= s.size()) return std::nullopt;
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) return static_cast<char32_t>(s[at++]);
    size_t len = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return std::nullopt;
    }
    if (at + len > s.size()) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[at + k]);
        if ((cc & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 41 = 233,
        // U+00E9.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Only the shortest form counts: C0 80 decodes to 0 in two bytes and is refused.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return std::nullopt;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    at += len;
    return cp;
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // Success moves i by at least one byte, so the loop ends.
        if (!next_code_point(s, i)) return false;
    }
    return true;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    std::string s(v);
    if (!is_valid_utf8(s)) return std::nullopt;
    return s;
}

}  // namespace quilmor::os
