/*
 * Checks what a store reads from its data folder when it is loaded, and what it puts there. Each
 * test prepares a sandbox folder, loads a store from it, and then looks at the store's answers and
 * at the raw files. The registry test goes full circle: it changes records in memory, saves them,
 * and loads a second store from the same folder to see them again.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "store/store.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;

TEST(StoreLoad, FirstStartCreatesDataAndCacheFoldersAndWritesNothingElse) {
    test::Sandbox box;
    const auto data = box / "deep" / "data";
    auto store = store::Store::load(data, box / "home" / "Quilmor Games");
    EXPECT_TRUE(fs::is_directory(data / "cache"));
    // One entry is the cache folder itself, so no settings, registry or token file was written by
    // loading.
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
    EXPECT_EQ(store->library_dir(), box / "home" / "Quilmor Games");
    EXPECT_TRUE(store->installed().empty());
    EXPECT_FALSE(store->token());
    EXPECT_TRUE(store->settings().auto_update_games);
}

// Two spaces are kept as a folder name, while "" and a missing file give the default. In the
// fourth case the wrongly typed closeToTray rejects the whole record, so its good libraryDir is
// dropped as well.
TEST(StoreLoad, OnlyAnExactlyEmptyLibraryFolderTakesTheDefault) {
    const struct {
        const char* file;
        const char* expected;
    } cases[] = {
        {R"({"libraryDir": "/stored"})", "/stored"},
        {R"({"libraryDir": ""})", "/default"},
        {R"({"libraryDir": "  "})", "  "},
        {R"({"closeToTray": "yes", "libraryDir": "/ignored"})", "/default"},
        {nullptr, "/default"},
    };
    for (const auto& c : cases) {
        test::Sandbox box;
        if (c.file) test::write_file(box / "settings.json", c.file);
        auto store = store::Store::load(box.path(), "/default");
        EXPECT_EQ(store->settings().library_dir, c.expected) << (c.file ? c.file : "no file");
    }
}

TEST(StoreLoad, MalformedFilesAreLeftUntouched) {
    test::Sandbox box;
    test::write_file(box / "settings.json", "{broken");
    test::write_file(box / "installed.json", "[1, 2]");
    auto store = store::Store::load(box.path(), "/default");
    EXPECT_TRUE(store->installed().empty());
    EXPECT_EQ(test::read_file(box / "settings.json"), "{broken");
    EXPECT_EQ(test::read_file(box / "installed.json"), "[1, 2]");
}

TEST(StoreRegistry, SaveWritesASnapshotThatLoadsBack) {
    test::Sandbox box;
    auto store = store::Store::load(box.path(), "/default");
    store->save_installed();
    EXPECT_EQ(test::read_file(box / "installed.json"), "{}");
    store::Installed r;
    r.slug = "b-game";
    store->installed_put(r);
    // The same record object goes in again under another slug, and both entries must survive.
    r.slug = "a-game";
    store->installed_put(r);
    EXPECT_TRUE(store->installed_update("a-game", [](store::Installed& x) { x.playtime_seconds += 30; }));
    EXPECT_FALSE(store->installed_update("missing", [](store::Installed&) {}));
    store->save_installed();
    EXPECT_FALSE(fs::exists(box / "installed.tmp"));

    auto again = store::Store::load(box.path(), "/default");
    auto map = again->installed();
    ASSERT_EQ(map.size(), 2u);
    // Put in second yet found first: the map is ordered by slug, not by insertion.
    EXPECT_EQ(map.begin()->first, "a-game");
    EXPECT_EQ(map.at("a-game").playtime_seconds, 30u);
}
