/*
 * Checks the text helpers with tables and fixed strings: which addresses count as web, how bytes
 * become hex, which letters are lowered, and how deep JSON brackets may nest. The cases are plain
 * values with no shared state, and many sit right beside the edge where the answer flips.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "os/text.hpp"

using namespace quilmor;

TEST(Text, WebAddressesAreHttpOrHttpsInAnyCase) {
    const struct {
        const char* url;
        bool web;
    } cases[] = {
        {"https://store.example/activate?code=A", true},
        {"http://127.0.0.1:8787/", true},
        {"HTTPS://STORE.EXAMPLE/", true},
        {"Http://store.example", true},
        {"hTtPs://", true},
        {"https:/store.example", false},
        {"https:store.example", false},
        {"httpss://store.example", false},
        {" https://store.example", false},
        {"ftp://store.example", false},
        {"quilmor://app/", false},
        {"https:", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"steam://run/1", false},
        {"store.example", false},
        {"http", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(os::is_web_address(c.url), c.web) << c.url;
}

TEST(Text, HexEncodingKeepsTheByteOrderAndPadsEachByte) {
    // Bytes below 0x10 expose lost padding: without it, 00 0f a0 would come out as "0fa0" instead
    // of "000fa0".
    const std::array<unsigned char, 6> bytes = {0x00, 0x0f, 0xa0, 0xff, 0x10, 0x09};
    EXPECT_EQ(os::hex_encode(bytes), "000fa0ff1009");
    EXPECT_EQ(os::hex_encode(bytes, os::HexCase::Upper), "000FA0FF1009");
    EXPECT_EQ(os::hex_encode({}), "");
}

TEST(Text, AsciiLowerLeavesEveryOtherByteAlone) {
    // The characters @, [, ` and { are the direct neighbours of A, Z, a and z in ASCII, so a range
    // check off by one would alter one of them.
    EXPECT_EQ(os::ascii_lower("Linux-X86_64 AZaz@[`{"), "linux-x86_64 azaz@[`{");
    // Not UTF-8 aware on purpose: "É" and invalid bytes come through unchanged.
    EXPECT_EQ(os::ascii_lower("\xc3\x89T\xff"), "\xc3\x89t\xff");
}

// An escaped quote keeps a string open, so the brackets after it in the "[[[[" row add nothing. An
// escaped backslash does not, so there the string ends and [[]] inside the outer array reaches 3,
// over the bound of 2. In "]]]][[" the depth must not sink below zero: counting down to -4 would
// hide the two openings that exceed 1.
TEST(Text, JsonNestingCountsOnlyBracketsOutsideStrings) {
    const struct {
        std::string text;
        // The bound is inclusive: "[]" has depth 1, so it fits 1 but not 0, and a bare number has
        // depth 0.
        int max_depth;
        bool within;
    } cases[] = {
        {"", 0, true},
        {"5", 0, true},
        {"[]", 0, false},
        {"[]", 1, true},
        {R"({"a":[{}]})", 3, true},
        {R"({"a":[{}]})", 2, false},
        // Siblings do not add up: only the deepest path counts.
        {"[[],[],[[]]]", 3, true},
        {"[[],[],[[]]]", 2, false},
        {R"(["[[[[", "{{{{"])", 1, true},
        {R"(["\"[[[["])", 1, true},
        {R"(["\\", [[]]])", 2, false},
        // Stray closing brackets are the parser's to refuse; they lend no depth.
        {"]]]][[", 1, false},
        {std::string(300, '['), 256, false},
        {std::string(256, '[') + std::string(256, ']'), 256, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quilmor::os::json_nesting_within(c.text, c.max_depth), c.within) << c.text << " " << c.max_depth;
    }
}
