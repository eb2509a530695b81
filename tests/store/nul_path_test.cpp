// Paths read from the data folder's files with a NUL inside: the system
// would read them only up to the NUL, so a check made on the whole text and a
// deletion made on its start would concern different folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "install/uninstall.hpp"
#include "store/installed.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;

TEST(NulInPaths, ARecordWhosePathHoldsANulMakesTheRegistryUnreadable) {
    const struct {
        const char* field;
        const char* value;
    } cases[] = {
        {"dir", R"(/games/outside\u0000)"},
        {"dir", R"(/usr\u0000)"},
        {"dir", R"(/usr\u0000/../games/g)"},
        {"exe", R"(bin/game\u0000.sh)"},
    };
    for (const auto& c : cases) {
        const std::string file = std::string(R"({"ok": {"slug": "ok", "dir": "/games/ok"}, "g": {"slug": "g", ")") +
                                 c.field + R"(": ")" + c.value + R"("}})";
        EXPECT_FALSE(store::parse_installed_file(file)) << file;
    }
    // The same record without the NUL is fine, so the NUL is what is refused.
    EXPECT_TRUE(store::parse_installed_file(R"({"g": {"slug": "g", "dir": "/usr/../games/g", "exe": "bin/game.sh"}})"));
}

TEST(NulInPaths, ALibraryFolderSettingWithANulIsNotASettingsRecord) {
    EXPECT_TRUE(store::settings_problem(store::Json::parse(R"({"libraryDir": "/games\u0000/x"})")));
    EXPECT_FALSE(store::parse_settings_file(R"({"libraryDir": "/games\u0000/x"})"));
    EXPECT_FALSE(store::settings_problem(store::Json::parse(R"({"libraryDir": "/games/x"})")));
}

// The record's folder is checked as "<library>/g" (the NUL part and ".."
// fold away) but a deletion would reach "<outside>".
TEST(NulInPaths, UninstallOfARecordWithANulDeletesNothingOutsideTheLibrary) {
    test::Sandbox box;
    const auto data = box / "data";
    const auto library = box / "library";
    const auto outside = box / "outside";
    fs::create_directories(data);
    fs::create_directories(library / "g");
    fs::create_directories(outside);
    test::write_file(outside / "keep", "precious");
    test::write_file(data / "settings.json", R"({"libraryDir": ")" + library.string() + R"("})");
    test::write_file(data / "installed.json",
                     R"({"g": {"slug": "g", "dir": ")" + outside.string() + R"(\u0000/../library/g"}})");

    auto store = store::Store::load(data, "/default");
    EXPECT_TRUE(store->installed().empty());
    EXPECT_TRUE(install::uninstall_game(*store, "g").ok());
    EXPECT_EQ(test::read_file(outside / "keep"), "precious");
}
