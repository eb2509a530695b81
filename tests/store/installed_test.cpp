/*
 * Pins the text form of the installed registry by serializing maps of records and parsing them
 * back. One helper fills a record from a slug, leaving only the cover address unset, and the tests
 * then compare exact text, a full round trip, defaults for absent fields, duplicate keys, and
 * inputs that must be refused whole.
 */
#include <gtest/gtest.h>

#include "store/installed.hpp"

using namespace quilmor::store;

namespace {

Installed record(const std::string& slug) {
    Installed r;
    r.game_id = "g-" + slug;
    r.slug = slug;
    r.title = "Title " + slug;
    r.version = "1.2";
    r.build_id = "b1";
    r.platform = "LINUX";
    r.dir = "/lib/" + slug;
    r.exe = "bin/game";
    // This is the largest unsigned 64-bit value, 2^64 - 1; passing through a signed integer or a
    // double on the way out or back would change it.
    r.size_bytes = 18446744073709551615ULL;
    r.installed_at = 1700000000;
    r.playtime_seconds = 61;
    r.last_played_at = 0;
    r.pending_playtime = 5;
    r.cover_gradient = "linear-gradient(#000, #fff)";
    r.glyph = "◆";
    return r;
}

}  // namespace

TEST(InstalledFile, EmptyRegistryIsTwoBraces) { EXPECT_EQ(serialize_installed({}), "{}"); }

TEST(InstalledFile, RecordsAreWrittenInSlugOrderWithSixteenKeys) {
    InstalledMap map;
    // Inserted before a-game on purpose for the order check: output in insertion order would fail
    // it.
    map["b-game"] = record("b-game");
    auto a = record("a-game");
    // Only this record gets a cover address, so one text shows both forms: a string here and null
    // for b-game.
    a.cover_url = "https://img/a.png";
    map["a-game"] = a;
    const std::string text = serialize_installed(map);
    const std::string expected_a =
        "  \"a-game\": {\n"
        "    \"gameId\": \"g-a-game\",\n"
        "    \"slug\": \"a-game\",\n"
        "    \"title\": \"Title a-game\",\n"
        "    \"version\": \"1.2\",\n"
        "    \"buildId\": \"b1\",\n"
        "    \"platform\": \"LINUX\",\n"
        "    \"dir\": \"/lib/a-game\",\n"
        "    \"exe\": \"bin/game\",\n"
        "    \"sizeBytes\": 18446744073709551615,\n"
        "    \"installedAt\": 1700000000,\n"
        "    \"playtimeSeconds\": 61,\n"
        "    \"lastPlayedAt\": 0,\n"
        "    \"pendingPlaytime\": 5,\n"
        "    \"coverUrl\": \"https://img/a.png\",\n"
        "    \"coverGradient\": \"linear-gradient(#000, #fff)\",\n"
        "    \"glyph\": \"◆\"\n"
        "  },\n";
    // The 2 covers the opening brace and its newline; the comparison then fixes key order,
    // indentation and the comma between records.
    EXPECT_EQ(text.substr(0, 2 + expected_a.size()), "{\n" + expected_a);
    EXPECT_NE(text.find("\"coverUrl\": null"), std::string::npos);
    EXPECT_LT(text.find("a-game"), text.find("b-game"));
    EXPECT_EQ(text.back(), '}');

    // Comparing the whole map also proves that the null cover, the non-ASCII glyph and the largest
    // size survive the round trip.
    auto back = parse_installed_file(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, map);
}

// Absent fields are no fault, unlike fields of the wrong type: an absent cover address stays
// unset, an absent text is empty and an absent number is 0.
TEST(InstalledFile, MissingFieldsTakeTheirZeroValues) {
    auto map = parse_installed_file(R"({"x": {"slug": "x", "title": "X"}})");
    ASSERT_TRUE(map);
    const auto& r = map->at("x");
    EXPECT_FALSE(r.cover_url);
    EXPECT_EQ(r.glyph, "");
    EXPECT_EQ(r.playtime_seconds, 0u);
}

// The map key comes from the member name even when the slug inside differs: the record is found
// under "key" while its slug stays "other".
TEST(InstalledFile, MemberNameIsTheKeyAndALaterDuplicateWins) {
    auto map = parse_installed_file(
        R"({"key": {"slug": "other", "title": "first"}, "key": {"slug": "other", "title": "second"}})");
    ASSERT_TRUE(map);
    ASSERT_EQ(map->size(), 1u);
    EXPECT_EQ(map->at("key").slug, "other");
    EXPECT_EQ(map->at("key").title, "second");
}

TEST(InstalledFile, AnyFaultRejectsTheWholeFile) {
    // Numbers must be unsigned and whole, so "1" in quotes, -1 and 1.5 all fail. A field repeated
    // inside a record is refused, though a repeated record name is accepted. In the last row the
    // sound record "ok" is lost with its bad neighbour.
    const char* bad[] = {
        "",
        "[]",
        R"({"a": []})",
        R"({"a": 1})",
        R"({"a": {"sizeBytes": "1"}})",
        R"({"a": {"sizeBytes": -1}})",
        R"({"a": {"sizeBytes": 1.5}})",
        R"({"a": {"coverUrl": 3}})",
        R"({"a": {"title": "x", "title": "y"}})",
        R"({"a": {}} trailing)",
        R"({"ok": {"title": "fine"}, "bad": {"exe": false}})",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_installed_file(text)) << text;
}
