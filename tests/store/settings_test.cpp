#include <gtest/gtest.h>

#include "store/settings.hpp"

using namespace quilmor::store;

TEST(SettingsFile, IsWrittenWithTheFiveKeysInOrderTwoSpaceIndentedWithoutFinalNewline) {
    Settings s;
    s.library_dir = "C:\\Games\\Quilmor é";
    s.lang = "cz";
    s.close_to_tray = true;
    EXPECT_EQ(serialize_settings(s),
              "{\n"
              "  \"libraryDir\": \"C:\\\\Games\\\\Quilmor é\",\n"
              "  \"lang\": \"cz\",\n"
              "  \"closeToTray\": true,\n"
              "  \"reduceMotion\": false,\n"
              "  \"autoUpdateGames\": true\n"
              "}");
}

TEST(SettingsFile, ReadingTakesDefaultsForMissingKeysAndIgnoresUnknownOnes) {
    auto s = parse_settings_file(R"({"closeToTray": true, "extra": [1, 2], "lang": "en"})");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->close_to_tray);
    EXPECT_FALSE(s->reduce_motion);
    EXPECT_TRUE(s->auto_update_games);
    EXPECT_EQ(s->lang, "en");
    EXPECT_EQ(s->library_dir, "");

    auto round = parse_settings_file(serialize_settings(*s));
    ASSERT_TRUE(round);
    EXPECT_EQ(*round, *s);
}

TEST(SettingsFile, AnyFaultRejectsTheWholeRecord) {
    const char* bad[] = {
        "",
        "not json",
        "[]",
        "\"text\"",
        R"({"closeToTray": "true"})",
        R"({"libraryDir": 5})",
        R"({"lang": null})",
        R"({"autoUpdateGames": 1})",
        R"({"lang": "en", "lang": "cz"})",
        R"({"closeToTray": true} x)",
        R"({"closeToTray": true}{})",
        R"({"closeToTray": true)",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_settings_file(text)) << text;
    // Whitespace after the object is fine.
    EXPECT_TRUE(parse_settings_file("{\"lang\": \"en\"}\n\t "));
}

TEST(LibraryFolderName, IsBlankWhenItHoldsOnlyUnicodeWhiteSpace) {
    const struct {
        std::string_view name;
        bool blank;
    } cases[] = {
        {"", true},
        {"   ", true},
        {"\t\n\v\f\r", true},
        {"\u0085", true},                    // next line
        {"\u00A0", true},                    // no-break space
        {"\u1680", true},                    // ogham space mark
        {"\u2000\u2005\u200A", true},        // the en quad to the hair space
        {"\u2028\u2029", true},              // line and paragraph separators
        {"\u202F\u205F", true},              // narrow no-break, medium mathematical
        {"\u3000", true},                    // ideographic space
        {" \u00A0 \u3000\t", true},          // mixed with ASCII
        {"\u00A0Games", false},              // a name after the blanks
        {"Games\u3000", false},              // a name before them
        {"\u200B", false},                   // zero width space: not White_Space
        {"\u180E", false},                   // Mongolian vowel separator: left White_Space in 6.3
        {"\uFEFF", false},                   // byte order mark
        {"\u00A0\xC2", false},               // cut short: not UTF-8, so not blank
        {"\xA0", false},                     // a Latin-1 no-break space is not UTF-8
        {std::string_view("\0", 1), false},  // NUL
        {"/home/me/Quilmor Games", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_blank_folder_name(c.name), c.blank) << '"' << c.name << '"';
}
