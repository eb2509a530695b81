#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "store/store.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;

// The launcher goes on when one of its files cannot be saved, but the
// failure must leave a line on standard error.
TEST(StoreSave, AFailedSaveLeavesATraceAndKeepsTheOldFile) {
    const struct {
        const char* file;
        const char* temporary;
        const char* what;
        std::function<void(store::Store&)> save;
    } cases[] = {
        {"settings.json", "settings.tmp", "quilmor: saving the settings: ", [](store::Store& s) { s.save_settings(); }},
        {"installed.json", "installed.tmp",
         "quilmor: saving the installed games: ", [](store::Store& s) { s.save_installed(); }},
    };
    for (const auto& c : cases) {
        test::Sandbox box;
        // Read as empty; written back in another spelling.
        test::write_file(box / c.file, "{ }");
        auto store = store::Store::load(box.path(), box / "games");
        // A folder where the temporary file goes: the save cannot start.
        fs::create_directory(box / c.temporary);

        testing::internal::CaptureStderr();
        c.save(*store);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind(c.what, 0), 0u) << err;
        // The temporary file is created exclusively: the folder stands in its way.
        EXPECT_NE(err.find("(os error 17)\n"), std::string::npos) << err;
        EXPECT_EQ(test::read_file(box / c.file), "{ }") << c.file;

        fs::remove(box / c.temporary);
        testing::internal::CaptureStderr();
        c.save(*store);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.file;
        EXPECT_NE(test::read_file(box / c.file), "{ }") << c.file;
    }
}
