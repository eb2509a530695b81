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
