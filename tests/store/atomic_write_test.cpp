#include <gtest/gtest.h>

#include <filesystem>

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
