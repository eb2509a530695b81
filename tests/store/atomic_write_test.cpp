#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "store/atomic_write.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;

TEST(WriteAtomic, TemporaryNameReplacesTheExtensionOrAppendsOne) {
    const struct {
        const char* target;
        const char* temporary;
    } cases[] = {
        {"settings.json", "settings.tmp"},
        {"installed.json", "installed.tmp"},
        {"token", "token.tmp"},
        {".hidden", ".hidden.tmp"},
        {"a.b.c", "a.b.tmp"},
        {"trailing.", "trailing.tmp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store::temporary_path_for(fs::path("/d") / c.target), fs::path("/d") / c.temporary) << c.target;
    }
}

TEST(WriteAtomic, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    test::Sandbox box;
    const auto target = box / "installed.json";
    test::write_file(target, "old contents that are longer than the new ones");
    ASSERT_TRUE(store::write_atomic(target, "{}").ok());
    EXPECT_EQ(test::read_file(target), "{}");
    EXPECT_FALSE(fs::exists(box / "installed.tmp"));
    // Only the target is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(box.path()), fs::directory_iterator()), 1);
}

TEST(WriteAtomic, FailureNamesTheSystemErrorAndKeepsTheOldFile) {
    test::Sandbox box;
    // A missing folder: nothing can be created there.
    auto missing = store::write_atomic(box / "no-such-folder" / "settings.json", "{}");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

    // A folder in the target's place: the rename fails and the folder and its content survive.
    const auto target = box / "settings.json";
    fs::create_directories(target);
    test::write_file(target / "keep", "x");
    auto blocked = store::write_atomic(target, "{\"a\":1}");
    ASSERT_FALSE(blocked.ok());
    EXPECT_NE(blocked.error().find(" (os error "), std::string::npos) << blocked.error();
    EXPECT_EQ(test::read_file(target / "keep"), "x");
}

// Whatever stands at the temporary name, a save neither blocks on it nor
// writes where it leads: the file that ends up at the target is a new
// regular file, and what a link pointed at is untouched.
TEST(WriteAtomic, WhatStandsAtTheTemporaryNameIsNeverWrittenThroughOrWaitedOn) {
    const struct {
        const char* name;
        std::function<void(const fs::path& tmp, const fs::path& outside)> plant;
    } cases[] = {
        {"a FIFO", [](const fs::path& tmp, const fs::path&) { ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0); }},
        {"a link to a file outside",
         [](const fs::path& tmp, const fs::path& outside) { fs::create_symlink(outside, tmp); }},
        {"a dangling link",
         [](const fs::path& tmp, const fs::path& outside) {
             fs::create_symlink(outside.parent_path() / "nowhere", tmp);
         }},
        {"a leftover file", [](const fs::path& tmp, const fs::path&) { test::write_file(tmp, "half a save"); }},
    };
    for (const auto& c : cases) {
        for (const store::Flush flush : {store::Flush::Yes, store::Flush::No}) {
            SCOPED_TRACE(c.name);
            test::Sandbox box;
            fs::create_directories(box / "data");
            const fs::path target = box / "data/settings.json";
            const fs::path outside = box / "victim.txt";
            test::write_file(outside, "theirs");
            c.plant(store::temporary_path_for(target), outside);
            // A FIFO opened for writing would block here for ever; the test
            // would time out rather than fail.
            ASSERT_TRUE(store::write_atomic(target, "{\"lang\":\"cs\"}", flush).ok());
            EXPECT_EQ(test::read_file(target), "{\"lang\":\"cs\"}");
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
            EXPECT_EQ(test::read_file(outside), "theirs");
            EXPECT_FALSE(fs::exists(fs::symlink_status(store::temporary_path_for(target))));
        }
    }
}

// A link at the target itself is replaced, not written through.
TEST(WriteAtomic, ALinkAtTheTargetIsReplacedByTheFile) {
    test::Sandbox box;
    const fs::path outside = box / "victim.txt";
    test::write_file(outside, "theirs");
    fs::create_symlink(outside, box / "installed.json");
    ASSERT_TRUE(store::write_atomic(box / "installed.json", "{}").ok());
    EXPECT_FALSE(fs::is_symlink(box / "installed.json"));
    EXPECT_EQ(test::read_file(box / "installed.json"), "{}");
    EXPECT_EQ(test::read_file(outside), "theirs");
}
