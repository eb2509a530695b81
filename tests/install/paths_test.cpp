/*
 * These tests pin down how names from outside become paths inside the library. Slugs and build ids
 * are checked as single file name components, archive names are joined below a base folder or
 * refused, and the game, staging and download paths are built from the checked parts. The rest
 * covers the text helpers for last components, relative paths and lower-casing.
 */
#include <gtest/gtest.h>

#include "install/paths.hpp"

namespace fs = std::filesystem;
using namespace quilmor::install;

TEST(SafeJoin, FollowsTheWindowsRulesOnEverySystem) {
    const fs::path base = "/lib/game";
    struct Case {
        const char* name;
        std::optional<fs::path> expected;
    };
    // A `..` component is refused wherever it stands, even in `a/../x`, which would end up inside
    // the base. Dots that are only part of a name, as in `..x`, pass. A drive prefix counts only
    // at the start, so `a/C:x` is an ordinary name. Empty components and `.` vanish, which is why
    // an empty name gives the base itself.
    const Case cases[] = {
        {"bin/Game.exe", base / "bin" / "Game.exe"},
        {"bin\\Game.exe", base / "bin" / "Game.exe"},
        {"./data/x.pak", base / "data" / "x.pak"},
        {"a//b\\\\c/", base / "a" / "b" / "c"},
        {"", base},
        {".", base},
        {"a/./b", base / "a" / "b"},
        {"a/C:x", base / "a" / "C:x"},
        {"..x/y..", base / "..x" / "y.."},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"a/../x", std::nullopt},
        {"..\\x", std::nullopt},
        {"/x", std::nullopt},
        {"\\x", std::nullopt},
        {"C:x", std::nullopt},
        {"C:/x", std::nullopt},
        {"c:\\x", std::nullopt},
        {"\\\\srv\\share\\x", std::nullopt},
        {"//srv/share/x", std::nullopt},
        {"..", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_join(base, c.name), c.expected) << c.name;
    }
}

TEST(Identifiers, OnlyPlainFileNameComponentsPass) {
    for (const char* good : {"space-rocks", "a", "my_game.v2", "UPPER", "0a1b2c3d-1111-2222-3333-444455556666"}) {
        EXPECT_TRUE(is_valid_slug(good)) << good;
        EXPECT_TRUE(is_valid_build_id(good)) << good;
    }
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x", "C:", "c:game", "/abs"}) {
        EXPECT_FALSE(is_valid_slug(bad)) << bad;
        EXPECT_FALSE(is_valid_build_id(bad)) << bad;
    }
    // The explicit length keeps the zero byte in the string; a plain literal would end at `a`,
    // which is a valid slug.
    EXPECT_FALSE(is_valid_slug(std::string("a\0b", 3)));
    // A slug names a folder beside the downloads folder and the staging
    // folders, all of which start with a dot.
    EXPECT_FALSE(is_valid_slug(".quilmor-downloads"));
    EXPECT_FALSE(is_valid_slug(".game.staging"));
    // A build id may start with a dot because it follows the slug in the name of a partial
    // download and so never begins that name.
    EXPECT_TRUE(is_valid_build_id(".hidden-build"));
    // A slug travels in JSON text: bytes that are not UTF-8 would come back
    // from the back end as another name.
    for (const char* utf8 : {"caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x8e\xae-game"}) {
        EXPECT_TRUE(is_valid_slug(utf8)) << utf8;
    }
    // Well-formed lead and continuation bytes are not enough: overlong forms, surrogates and
    // values above U+10FFFF must fail as well.
    for (const char* not_utf8 : {"g\xff", "caf\xe9", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        EXPECT_FALSE(is_valid_slug(not_utf8)) << not_utf8;
    }
}

TEST(Paths, StagingPartialAndGameFoldersSitWhereTheLibraryExpectsThem) {
    const fs::path lib = "/games";
    EXPECT_EQ(game_dir(lib, "my-game"), fs::path("/games/my-game"));
    EXPECT_EQ(staging_dir(lib, "my-game"), fs::path("/games/.my-game.staging"));
    EXPECT_EQ(part_path(lib, "my-game", "0a1b2c3d-1111-2222-3333-444455556666"),
              fs::path("/games/.quilmor-downloads/my-game-0a1b2c3d-1111-2222-3333-444455556666.part"));
}

TEST(Paths, LastComponentOfAFileName) {
    EXPECT_EQ(last_component("Setup/MyGame.exe"), "MyGame.exe");
    EXPECT_EQ(last_component("Setup\\MyGame.exe"), "MyGame.exe");
    EXPECT_EQ(last_component("game.AppImage"), "game.AppImage");
    // Trailing slashes and `.` are skipped to reach the last real name, but a closing `..` gives
    // nothing, because it names no file.
    EXPECT_EQ(last_component("dir/sub/"), "sub");
    EXPECT_EQ(last_component("dir/."), "dir");
    EXPECT_EQ(last_component("../../x"), "x");
    EXPECT_EQ(last_component(""), std::nullopt);
    EXPECT_EQ(last_component("/"), std::nullopt);
    EXPECT_EQ(last_component("a/.."), std::nullopt);
}

TEST(Paths, RelativeTextUsesForwardSlashesAndKeepsOutsidePathsWhole) {
    EXPECT_EQ(relative_text("/g/game", "/g/game/bin/run.sh"), "bin/run.sh");
    EXPECT_EQ(relative_text("/g/game/", "/g/game/run.sh"), "run.sh");
    EXPECT_EQ(relative_text("/g/game", "/g/game"), "");
    // The folder is matched by whole components. As plain text `/g/gamex` starts with `/g/game`,
    // yet it is a different folder.
    EXPECT_EQ(relative_text("/g/game", "/g/gamex/run.sh"), "/g/gamex/run.sh");
    EXPECT_EQ(relative_text("/g/game", "/other/run.sh"), "/other/run.sh");
}

TEST(Paths, LowerTextFoldsUnicodeAndKeepsBrokenBytes) {
    EXPECT_EQ(lower_text("Space_Rocks.X86_64"), "space_rocks.x86_64");
    EXPECT_EQ(lower_text("ÜBERSPIEL.SH"), "überspiel.sh");
    EXPECT_EQ(lower_text("ΔΈΛΤΑ"), "δέλτα");
    EXPECT_EQ(lower_text("A\xff\xc3Z"), "a\xff\xc3z");
}
