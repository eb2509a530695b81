/*
 * Checks how environment variables turn into the data, library and configuration folders, and
 * which byte strings pass as UTF-8. The two meet in the overrides: a QUILMOR_DATA_DIR or
 * QUILMOR_LIBRARY_DIR that is not UTF-8 counts as unset. Without a usable override, the data
 * folder comes from an absolute XDG_DATA_HOME, or else from a path below HOME. Each test changes
 * the variables step by step, so an expectation rests on the settings made before it.
 */
#include <gtest/gtest.h>

#include "os/dirs.hpp"
#include "os/env.hpp"
#include "support/sandbox.hpp"

using namespace quilmor;
namespace fs = std::filesystem;

TEST(Utf8, ValidityTable) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"Hry é ✓ 🎮", true},
        {"\xff", false},
        {"a\xc3", false},             // cut short
        {"\xc0\xaf", false},          // overlong "/"
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xe2\x82", false},
    };
    for (const auto& c : cases) EXPECT_EQ(os::is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Dirs, DataFolderFromTheEnvironment) {
    test::EnvGuard env;
    env.set("HOME", "/home/ada");
    env.unset("XDG_DATA_HOME");

    env.set("QUILMOR_DATA_DIR", " relative/data ");
    EXPECT_EQ(os::data_dir(), fs::path(" relative/data "));  // verbatim

    env.set("QUILMOR_DATA_DIR", "/bad\xff");  // set but not UTF-8: as if unset
    EXPECT_EQ(os::data_dir(), fs::path("/home/ada/.local/share/com.quilmor.app"));

    env.unset("QUILMOR_DATA_DIR");
    env.set("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(os::data_dir(), fs::path("/xdg/data/com.quilmor.app"));

    env.set("XDG_DATA_HOME", "relative");  // XDG folders must be absolute
    EXPECT_EQ(os::data_dir(), fs::path("/home/ada/.local/share/com.quilmor.app"));
}

TEST(Dirs, DefaultLibraryFolder) {
    test::EnvGuard env;
    env.set("HOME", "/home/ada");
    env.set("QUILMOR_LIBRARY_DIR", "/games");
    EXPECT_EQ(os::default_library_dir("/data"), fs::path("/games"));
    // The byte 0xfe cannot occur in UTF-8, so the default below HOME returns, as it does when the
    // variable is unset.
    env.set("QUILMOR_LIBRARY_DIR", "\xfe");
    EXPECT_EQ(os::default_library_dir("/data"), fs::path("/home/ada/Quilmor Games"));
    env.unset("QUILMOR_LIBRARY_DIR");
    EXPECT_EQ(os::default_library_dir("/data"), fs::path("/home/ada/Quilmor Games"));
}

TEST(Dirs, ConfigFolderHoldsWindowStateOutsideTheDataFolder) {
    test::EnvGuard env;
    env.set("HOME", "/home/ada");
    // Cleared so that a value from the surrounding session cannot hide the default below HOME.
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(os::config_dir(), fs::path("/home/ada/.config/com.quilmor.app"));
    env.set("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(os::config_dir(), fs::path("/cfg/com.quilmor.app"));
}
