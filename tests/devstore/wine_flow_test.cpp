// Windows-only games through the system's Wine, driven through quilmor-cli
// against the local store, whose Windows builds hold a real Windows program
// (built with mingw-w64 with the service). The first start of a game makes
// its Wine prefix, which takes a while: one test makes one prefix and does
// everything that needs one; the failing runners need none.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "devstore_fixture.hpp"

namespace fs = std::filesystem;
using namespace devstore_test;
using quilmor::test::write_file;

namespace {

constexpr const char* slug = "harbor-lights";

struct WineWorld {
    WineWorld() : store({"--auto-approve", "--quiet", "--data", (box.path() / "store").string()}) {}

    ProcessResult cli(std::vector<std::string> args, const EnvChanges& more = {}) {
        args.insert(args.begin(), QUILMOR_CLI_BIN);
        EnvChanges env = cli_env(box.path().string(), store.base_url());
        env["QUILMOR_DEMO_AUTOQUIT"] = "0";
        for (const auto& [name, value] : more) env[name] = value;
        return run_process(args, env, std::chrono::seconds(240));
    }

    Json record() {
        auto r = cli({"call", "installed_list"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        const Json list = Json::parse(r.out);
        for (const auto& game : list["installed"]) {
            if (game["slug"] == slug) return game;
        }
        return nullptr;
    }

    fs::path data() const { return box.path() / "data"; }
    fs::path prefix() const { return data() / "prefixes" / slug; }

    // The save the demo keeps in its %APPDATA%, inside the game's prefix.
    std::optional<std::string> save() const {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(prefix() / "drive_c" / "users", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().filename() == "save.txt" && it->path().parent_path().filename() == "QuilmorDemo") {
                return read_file(it->path());
            }
        }
        return std::nullopt;
    }

    Sandbox box;
    Devstore store;
};

}  // namespace

TEST(WineFlow, AWindowsOnlyGameInstallsPlaysKeepsItsSaveThroughAnUpdateAndUninstallKeepsItUnlessAsked) {
    WineWorld w;
    ASSERT_EQ(w.cli({"login"}).exit_code, 0);

    auto install = w.cli({"install", slug});
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    EXPECT_NE(install.out.find("Installing the Windows build (runs with Wine: "), std::string::npos) << install.out;
    Json record = w.record();
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["platform"], "WINDOWS");
    // Found by the Windows rule among an uninstaller, a crash handler and a runtime installer.
    EXPECT_EQ(record["exe"], "HarborLights/Harbor Lights.exe");
    EXPECT_TRUE(fs::path(record["runner"].get<std::string>()).is_absolute()) << record.dump();
    EXPECT_FALSE(fs::exists(w.prefix())) << "the prefix is made at the first start, not at install";

    // The first start makes the prefix; the game runs a little over three
    // seconds and ends with the code it was told.
    auto first = w.cli({"play", slug}, {{"QUILMOR_DEMO_AUTOQUIT", "3.2"}, {"QUILMOR_DEMO_EXIT", "7"}});
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_NE(first.err.find("Preparing Wine for the first start…"), std::string::npos) << first.err;
    EXPECT_NE(first.out.find("(exit code 7)"), std::string::npos) << first.out;
    EXPECT_EQ(first.err.find("stopped at once"), std::string::npos) << first.err;
    std::cout << "first start, prefix included: " << first.took.count() << " ms\n";

    const Json seen = Json::parse(read_file(w.box.path() / "demo-output.json"));
    EXPECT_EQ(seen["gameId"], record["gameId"]);
    EXPECT_EQ(seen["username"], "nova");
    EXPECT_FALSE(seen["playerToken"].get<std::string>().empty());
    EXPECT_EQ(seen["tokenArg"], seen["playerToken"]);
    EXPECT_EQ(seen["api"], w.store.base_url() + "/api/game/v1");
    // A Windows program writes its text files with Windows line ends.
    EXPECT_EQ(w.save(), "runs=1\r\n");
    EXPECT_EQ(read_file(fs::path(record["dir"].get<std::string>()) / "HarborLights" / "last-run.txt"),
              "game=" + record["gameId"].get<std::string>() + "\r\n");
    EXPECT_GE(w.record()["playtimeSeconds"].get<uint64_t>(), 3u);

    // Later starts begin at once.
    auto second = w.cli({"play", slug});
    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_EQ(second.err.find("Preparing Wine"), std::string::npos) << second.err;
    std::cout << "second start: " << second.took.count() << " ms\n";
    EXPECT_EQ(w.save(), "runs=2\r\n");

    // An update replaces the game, never its prefix.
    ASSERT_EQ(call(w.store, "POST", "/dev/publish", {{"game", slug}, {"platform", "WINDOWS"}}, std::nullopt).status,
              200);
    auto update = w.cli({"install", slug});
    ASSERT_EQ(update.exit_code, 0) << update.out << update.err;
    EXPECT_NE(update.out.find("Updating the Windows build"), std::string::npos) << update.out;
    EXPECT_NE(w.record()["version"], record["version"]);
    EXPECT_EQ(w.save(), "runs=2\r\n");
    ASSERT_EQ(w.cli({"play", slug}).exit_code, 0);
    EXPECT_EQ(w.save(), "runs=3\r\n");

    auto kept = w.cli({"uninstall", slug});
    ASSERT_EQ(kept.exit_code, 0) << kept.out << kept.err;
    EXPECT_NE(kept.out.find("Kept its Wine folder"), std::string::npos) << kept.out;
    EXPECT_FALSE(w.record().is_object());
    EXPECT_EQ(w.save(), "runs=3\r\n");

    // Installed again, the game finds its save where it left it.
    ASSERT_EQ(w.cli({"install", slug}).exit_code, 0);
    ASSERT_EQ(w.cli({"play", slug}).exit_code, 0);
    EXPECT_EQ(w.save(), "runs=4\r\n");
    auto gone = w.cli({"uninstall", slug, "--delete-saves"});
    ASSERT_EQ(gone.exit_code, 0) << gone.out << gone.err;
    EXPECT_FALSE(fs::exists(w.prefix()));
    EXPECT_TRUE(fs::exists(w.data() / "installed.json"));
}

// A runner that cannot run the game: the user reads why, with the runner's
// own last lines, within three seconds, and the game stays installed.
TEST(WineFlow, ARunnerThatFailsSaysWhyWithinThreeSeconds) {
    WineWorld w;
    ASSERT_EQ(w.cli({"install", slug}).exit_code, 0);
    const fs::path scripts = w.box.path() / "runners";
    write_file(scripts / "not-executable", "#!/bin/sh\nexit 0\n");
    write_file(scripts / "fails", "#!/bin/sh\necho \"fails: no display for $1\"\necho 'wine: giving up' >&2\nexit 1\n");
    ::chmod((scripts / "fails").c_str(), 0755);
    write_file(scripts / "game-fails",
               "#!/bin/sh\necho 'err:module:import_dll Library MSVCR120.dll not found'\nexit 1\n");
    ::chmod((scripts / "game-fails").c_str(), 0755);

    struct Case {
        std::string runner;
        bool prefix_ready;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {(scripts / "missing").string(), false, {"No such file or directory (os error 2)"}},
        {(scripts / "not-executable").string(), false, {"Permission denied (os error 13)"}},
        {(scripts / "fails").string(),
         false,
         {"Wine could not prepare the game’s folder (exit code 1)", "fails: no display for wineboot",
          "wine: giving up"}},
        // The prefix is there; the runner then gives up on the game itself.
        {(scripts / "game-fails").string(),
         true,
         {"The game stopped at once under Wine (exit code 1).", "Library MSVCR120.dll not found"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(w.prefix());
        if (c.prefix_ready) write_file(w.prefix() / "system.reg", "WINE REGISTRY Version 2\n");
        // The runner recorded with the game is the one it starts with.
        const fs::path installed_file = w.data() / "installed.json";
        Json registry = Json::parse(read_file(installed_file));
        registry[slug]["runner"] = c.runner;
        write_file(installed_file, registry.dump(2));

        auto play = w.cli({"play", slug});
        EXPECT_LT(play.took, std::chrono::seconds(3)) << c.runner;
        for (const auto& text : c.said) {
            EXPECT_NE(play.err.find(text), std::string::npos) << c.runner << ": " << play.err;
        }
        EXPECT_TRUE(w.record().is_object()) << c.runner;
    }
}
