/*
 * Stateless byte-by-byte helpers that ignore the locale. Trimming returns a view into its
 * argument, so the caller's text must outlive the result.
 */
#include "os/text.hpp"

namespace quilmor::os {

std::string hex_encode(std::span<const unsigned char> bytes, HexCase letters) {
    const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        // High nibble first: 0x3f gives "3f".
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_web_address(std::string_view url) {
    // Eight bytes cover the longer prefix, so a long address is not copied whole; substr clamps
    // for shorter text.
    const std::string head = ascii_lower(url.substr(0, 8));
    return head.starts_with("https://") || head.starts_with("http://");
}

bool can_be_path(std::string_view text) { return text.find('\0') == std::string_view::npos; }

bool json_nesting_within(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped byte, so \" does not end the string; after a final backslash
                // the loop simply ends.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With max_depth 2, "[[[" fails at the third bracket.
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closer at depth 0 is ignored; a negative depth would let later openers
            // exceed the limit.
            --depth;
        }
    }
    return true;
}

std::string_view trim(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace quilmor::os
