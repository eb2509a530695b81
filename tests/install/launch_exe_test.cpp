/*
 * The tests build small game folders in a sandbox and check which file the search picks to launch.
 * A usable hint is taken first; otherwise the scan drops names and files that do not qualify under
 * the Windows or Linux rule, and the highest score wins. Most tests go through `chosen`, which
 * turns the result into a path relative to the folder, while a few call the scoring and qualifying
 * functions directly. Linux programs without a telling file ending are imitated with hand-made ELF
 * headers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "install/install_fixtures.hpp"
#include "install/launch_exe.hpp"
#include "install/paths.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using namespace quilmor::install;
using quilmor::test::Sandbox;
using quilmor::test::write_file;

namespace {

// Pairs a rule with a file ending it accepts, so that one list of stems can be run under both
// rules and must give the same choice.
struct Rule {
    LaunchRule rule;
    const char* ext;
};
const Rule rules[] = {{LaunchRule::WindowsExe, ".exe"}, {LaunchRule::LinuxFiles, ".x86_64"}};

// The result is made relative to `dir` because the sandbox path is not known when the expected
// values are written. An empty result is passed on, so a test can expect that nothing was found.
std::optional<std::string> chosen(const fs::path& dir, std::string_view hint, std::string_view slug, LaunchRule rule) {
    auto found = find_launch_exe(dir, hint, slug, rule);
    if (!found) return std::nullopt;
    return fs::relative(*found, dir).string();
}

// A minimal ELF header: class, byte order, type and program headers as asked.
std::string elf(bool wide, uint16_t type, bool interpreter) {
    // The ELF header is 64 bytes long in the 64-bit class and 52 in the 32-bit class. Zero filling
    // leaves each field that is not set below at 0.
    std::string h(wide ? 64 : 52, '\0');
    std::memcpy(h.data(),
                "\x7f"
                "ELF",
                4);
    // The class byte tells a reader which of the two field layouts to use, so it must agree with
    // the header size chosen above.
    h[4] = wide ? 2 : 1;
    h[5] = 1;  // little-endian
    h[6] = 1;
    // Only the low byte of the two-byte type is written. That is enough for the values used here
    // (2, 3 and 4), since the order is little-endian and the high byte stays 0.
    h[16] = static_cast<char>(type);
    // The program headers follow the file header directly, so their offset equals its size. Both
    // possible values, 64 and 52, fit in the single byte written below.
    const size_t phoff = h.size();
    const uint16_t phentsize = wide ? 56 : 32;
    const uint16_t phnum = interpreter ? 2 : 1;
    if (wide) {
        // Offset, entry size and entry count of the program headers sit at 32, 54 and 56 in the
        // 64-bit layout, but at 28, 42 and 44 in the 32-bit one, because the address-sized fields
        // before them are narrower.
        h[32] = static_cast<char>(phoff);
        h[54] = static_cast<char>(phentsize);
        h[56] = static_cast<char>(phnum);
    } else {
        h[28] = static_cast<char>(phoff);
        h[42] = static_cast<char>(phentsize);
        h[44] = static_cast<char>(phnum);
    }
    // The entry type comes first in both classes, so byte 0 belongs to the first entry and byte
    // `phentsize` to the second. With an interpreter in the 64-bit class this makes 2 * 56 = 112
    // bytes.
    std::string ph(phentsize * phnum, '\0');
    ph[0] = 1;                           // PT_LOAD
    if (interpreter) ph[phentsize] = 3;  // PT_INTERP
    return h + ph;
}

}  // namespace

TEST(LaunchExe, ScoresAlikeUnderBothRules) {
    // slug space-rocks: a slug match directly in the folder (120) beats a
    // plain name beside it (90) and a slug match one level down (110).
    struct Case {
        // Paths without their ending; the loop below appends the one that belongs to the rule
        // under test.
        std::vector<std::string> stems;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"Space_Rocks", "Launcher", "bin/SpaceRocks"}, "Space_Rocks"},
        {{"Launcher", "bin/SpaceRocks"}, "bin/SpaceRocks"},
        {{"a/b/c/Game"}, "a/b/c/Game"},    // depth 4 is still scanned
        {{"a/b/c/d/Game"}, std::nullopt},  // depth 5 is not
        {{"UnityCrashHandler64", "setup", "unins000", "MyGameUpdater", "VC_redist.x64", "dotNetFx", "CrashBandit",
          "installer", "notification_helper", "uploader", "DXSETUP", "vcredist_x86"},
         std::nullopt},
        {{"bin/deep/Game", "CrashBandit"}, "bin/deep/Game"},
    };
    for (const auto& r : rules) {
        for (const auto& c : cases) {
            // A new sandbox for each pass keeps the files of one case from competing in the next.
            Sandbox box;
            for (const auto& stem : c.stems) write_file(box / (stem + r.ext), "x");
            const auto got = chosen(box.path(), "", "space-rocks", r.rule);
            const auto want = c.expected ? std::optional<std::string>(*c.expected + r.ext) : std::nullopt;
            EXPECT_EQ(got, want) << r.ext << " first stem " << c.stems.front();
        }
    }
}

TEST(LaunchExe, TiesGoToTheFirstFileTheWalkReaches) {
    for (const auto& r : rules) {
        // 60 + 30 deep down against 90 at the top: equal.
        Sandbox box;
        write_file(box / (std::string("a/b/c/space rocks") + r.ext), "x");
        write_file(box / (std::string("Launcher") + r.ext), "x");
        write_file(box / (std::string("Other") + r.ext), "x");
        std::optional<std::string> first;
        // The order in which a directory is listed is not specified, so the expected winner cannot
        // be written down. It is found by walking the same unchanged folder. The first regular
        // file will do because all three score 90.
        for (auto it = fs::recursive_directory_iterator(box.path()); it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_regular_file() && !first) first = fs::relative(it->path(), box.path()).string();
        }
        EXPECT_EQ(chosen(box.path(), "", "space-rocks", r.rule), first) << r.ext;
    }
}

// The values fit 100 less 10 for each level of depth, plus 30 when the name matches the slug. A
// match at depth 2 gives 100 - 20 + 30 = 110, and no match at depth 4 gives 60. Case, spaces,
// underscores and hyphens make no difference to the match.
TEST(LaunchExe, TheScoreFormula) {
    EXPECT_EQ(launch_score("Space_Rocks.exe", 1, "space-rocks"), 120);
    EXPECT_EQ(launch_score("Launcher.exe", 1, "space-rocks"), 90);
    EXPECT_EQ(launch_score("SpaceRocks.exe", 2, "space-rocks"), 110);
    EXPECT_EQ(launch_score("space rocks.x86_64", 4, "space-rocks"), 90);
    EXPECT_EQ(launch_score("Game.exe", 4, "space-rocks"), 60);
}

TEST(LaunchExe, NamesAreComparedLowerCased) {
    EXPECT_TRUE(qualifies_windows("game.exe"));
    EXPECT_FALSE(qualifies_windows("game.exe.bak"));
    Sandbox box;
    write_file(box / "Game.EXE", "MZ");
    write_file(box / "game.exe.bak", "MZ");
    EXPECT_EQ(chosen(box.path(), "", "x", LaunchRule::WindowsExe), "Game.EXE");
    // Added to the same folder: the two earlier files do not qualify under the Linux rule, so the
    // script is the only candidate.
    write_file(box / "RUN.SH", "#!/bin/sh");
    EXPECT_EQ(chosen(box.path(), "", "x", LaunchRule::LinuxFiles), "RUN.SH");
}

TEST(LaunchExe, LinuxFilesQualifyByNameOrByBeingAnElfExecutable) {
    struct Case {
        const char* name;
        std::string bytes;
        bool qualifies;
    };
    // The empty files show that a known ending is enough without looking at the contents. `pie`
    // and `libfoo.so` share ELF type 3, and only the interpreter entry in `pie` separates a
    // program from a library. `short` ends right after the magic bytes, so the header fields
    // cannot be read from it.
    const Case cases[] = {
        {"game.x86_64", "", true},
        {"game.x86", "", true},
        {"start.sh", "", true},
        {"Game.AppImage", "", true},
        {"readme.txt", "text", false},
        {"game", elf(true, 2, false), true},        // ET_EXEC
        {"game32", elf(false, 2, false), true},     // 32-bit ET_EXEC
        {"pie", elf(true, 3, true), true},          // position-independent executable
        {"libfoo.so", elf(true, 3, false), false},  // shared library
        {"core", elf(true, 4, false), false},       // ET_CORE
        {"short",
         "\x7f"
         "ELF",
         false},
        {"setup", elf(true, 2, false), false},  // an excluded word wins
    };
    for (const auto& c : cases) {
        Sandbox box;
        write_file(box / c.name, c.bytes);
        // The name is passed lower-cased, as the qualifying function expects it. The next check
        // runs the same file through the whole search, so the two must agree.
        EXPECT_EQ(qualifies_linux(box / c.name, lower_text(c.name)), c.qualifies) << c.name;
        EXPECT_EQ(chosen(box.path(), "", "zz", LaunchRule::LinuxFiles).has_value(), c.qualifies) << c.name;
    }
    // The test program itself is a real executable.
    EXPECT_TRUE(qualifies_linux(fs::read_symlink("/proc/self/exe"), "tests"));
}

TEST(LaunchExe, LinksAreNeverChosenNorFollowed) {
    Sandbox box;
    // The only real candidate lies outside `game` and can be reached from there just through the
    // two links. Taking the file link or walking into the folder link would give a result instead
    // of nothing.
    write_file(box / "elsewhere/Game.x86_64", "x");
    fs::create_directories(box / "game");
    fs::create_symlink(box / "elsewhere/Game.x86_64", box / "game/Link.x86_64");
    fs::create_directory_symlink(box / "elsewhere", box / "game/linked-dir");
    EXPECT_EQ(chosen(box / "game", "", "g", LaunchRule::LinuxFiles), std::nullopt);
}

TEST(LaunchExe, TheHintWinsWhenItNamesSomethingThatExists) {
    struct Case {
        std::vector<std::string> files;
        const char* hint;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        // Chosen even though the scan would prefer Space_Rocks.exe.
        {{"bin/Game.exe", "Space_Rocks.exe"}, "bin/Game.exe", "bin/Game.exe"},
        {{"bin/Game.exe", "Space_Rocks.exe"}, "bin\\Game.exe", "bin/Game.exe"},
        // One level down: the archive put everything under a top folder.
        {{"MyGame/Game.exe", "Space_Rocks.exe"}, "Game.exe", "MyGame/Game.exe"},
        // A hint naming a folder is returned as it stands.
        {{"bin/Game.exe"}, "bin", "bin"},
        // Missing or unsafe hints fall back to the scan.
        {{"Space_Rocks.exe", "Other.exe"}, "missing.exe", "Space_Rocks.exe"},
        {{"Space_Rocks.exe", "MyGame/x.txt"}, "../outside.exe", "Space_Rocks.exe"},
        {{"Space_Rocks.exe", "MyGame/x.txt"}, "C:/Games/outside.exe", "Space_Rocks.exe"},
        {{"Space_Rocks.exe", "MyGame/x.txt"}, "/etc/passwd", "Space_Rocks.exe"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        // This file really exists beside the game folder, so the hint `../outside.exe` is turned
        // down for leaving the folder and not because its target is missing.
        write_file(box / "outside.exe", "x");
        fs::create_directories(box / "game");
        for (const auto& f : c.files) write_file(box / "game" / f, "x");
        EXPECT_EQ(chosen(box / "game", c.hint, "space-rocks", LaunchRule::WindowsExe), c.expected) << c.hint;
    }
}

// Windows builds as they ship, installed on Linux to run with Wine: the
// Windows rule picks the game's .exe from among crash handlers, installers and
// runtimes, and nothing the Linux rule would take (scripts, ELF programs).
TEST(LaunchExe, WindowsBuildsAsTheyShip) {
    struct Case {
        // Only labels a failure; it plays no part in the search.
        const char* layout;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::string> expected;
    };
    // A complete 64-bit executable that the Linux rule would accept, so leaving it out shows that
    // the Windows rule goes by the .exe ending.
    const std::string elf_program = elf(true, 2, false);
    const Case cases[] = {
        {"Unity",
         {{"Harbor.exe", "MZ"},
          {"UnityCrashHandler64.exe", "MZ"},
          {"UnityPlayer.dll", "MZ"},
          {"Harbor_Data/Plugins/x86_64/steam_api64.dll", "MZ"},
          {"MonoBleedingEdge/EmbedRuntime/mono-2.0-bdwgc.dll", "MZ"}},
         "Harbor.exe"},
        {"one top folder with an uninstaller and runtimes",
         {{"HarborLights/unins000.exe", "MZ"},
          {"HarborLights/_redist/vcredist_x64.exe", "MZ"},
          {"HarborLights/_redist/DXSETUP.exe", "MZ"},
          {"HarborLights/Harbor Lights.exe", "MZ"}},
         "HarborLights/Harbor Lights.exe"},
        {"a start script and an ELF program beside the game",
         {{"start.sh", "#!/bin/sh"}, {"tool", elf_program}, {"bin/Game.exe", "MZ"}},
         "bin/Game.exe"},
        {"the game found by its name over a launcher",
         {{"Launcher.exe", "MZ"}, {"bin/HarborLights.exe", "MZ"}},
         "bin/HarborLights.exe"},
        {"capital letters", {{"GAME/RUN.EXE", "MZ"}, {"readme.exe.txt", "x"}}, "GAME/RUN.EXE"},
        {"only installers and runtimes",
         {{"redist/vcredist_x86.exe", "MZ"},
          {"redist/dxsetup.exe", "MZ"},
          {"dotNetFx40_Full_setup.exe", "MZ"},
          {"UnityCrashHandler32.exe", "MZ"},
          {"unins001.exe", "MZ"}},
         std::nullopt},
        {"a Linux build", {{"harbor.x86_64", elf_program}, {"run.sh", "#!/bin/sh"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        Sandbox box;
        for (const auto& [path, bytes] : c.files) write_file(box / path, bytes);
        // The slug decides between a launcher and the game: Launcher.exe at the top scores 90,
        // while bin/HarborLights.exe scores 80 for its depth plus 30 for its name, 110 in all.
        EXPECT_EQ(chosen(box.path(), "", "harbor-lights", LaunchRule::WindowsExe), c.expected) << c.layout;
    }
}
