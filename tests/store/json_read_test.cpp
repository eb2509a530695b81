/*
 * Runs one table of JSON values through both ways of reading a text member, so the optional result
 * and its empty-string fallback are checked against the same expectation.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/json_read.hpp"

using namespace quilmor;

TEST(MemberText, OnlyATextMemberOfAnObjectCounts) {
    const struct {
        const char* json;
        // An empty text is a found value, distinct from nullopt. The row with an escaped NUL
        // expects three characters, hence the explicit length: built from the literal alone, the
        // string would stop after "a".
        std::optional<std::string> text;
    } cases[] = {
        {R"({"url": "https://x/q"})", "https://x/q"},
        {R"({"url": ""})", ""},
        {R"({"url": "a\u0000b"})", std::string("a\0b", 3)},
        {R"({"other": "https://x/q"})", std::nullopt},
        {R"({"url": null})", std::nullopt},
        {R"({"url": 7})", std::nullopt},
        {R"({"url": ["https://x/q"]})", std::nullopt},
        {R"({"url": {"url": "https://x/q"}})", std::nullopt},
        {R"(["url", "https://x/q"])", std::nullopt},
        {R"("url")", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        const store::Json value = store::Json::parse(c.json);
        EXPECT_EQ(store::member_text(value, "url"), c.text) << c.json;
        // Here a missing member and an empty one look alike: both give "".
        EXPECT_EQ(store::member_text_or_empty(value, "url"), c.text.value_or("")) << c.json;
    }
}
