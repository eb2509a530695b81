/*
 * Calls the back end's commands by name with JSON arguments, as a window would, and compares the
 * answers mostly as exact text, so key order and spacing count. Every test makes its own app in
 * its own sandbox, so settings, records and files never pass from one to the next. Beside the
 * settings, platform, quit and installed-list commands, the tests pin which commands a window may
 * call and which may leave the main thread. Json here is the ordered kind, which keeps keys as
 * they came when an answer is parsed and written again.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/command_table.hpp"
#include "lib/permissions.hpp"
#include "os/build_config.hpp"
#include "store/json_read.hpp"
#include "support/sandbox.hpp"
#include "support/test_app.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using Json = nlohmann::ordered_json;

namespace {

// Dumping the folder as JSON quotes and escapes it. The extra text goes in as it is and must bring
// its own leading comma: "/g" with ,"lang":"cz" gives
// {"settings":{"libraryDir":"/g","lang":"cz"}}.
std::string settings_arg(const std::string& library_dir, const std::string& extra = "") {
    return R"({"settings":{"libraryDir":)" + Json(library_dir).dump() + extra + "}}";
}

}  // namespace

// A new user's answer has no wineRunner key; it shows up once a runner has been picked.
TEST(SettingsCommands, GetReturnsTheFiveKeysInOrder) {
    test::TestApp t;
    auto a = t.call("settings_get");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.text, R"({"libraryDir":")" + t.library_dir.string() +
                          R"(","lang":"","closeToTray":false,"reduceMotion":false,"autoUpdateGames":true})");
}

TEST(SettingsCommands, SetRefusesBlankFoldersAndChangesNothing) {
    test::TestApp t;
    const auto before = t.call("settings_get").text;
    // A record without libraryDir, like the third one, is treated as one with an empty folder.
    const std::string blank_folders[] = {
        settings_arg("   "),
        settings_arg(""),
        std::string(R"({"settings":{"lang":"cz"}})"),
        // Blank beyond ASCII: each would otherwise become a folder whose name
        // cannot be told from nothing.
        settings_arg("\u00A0"),
        settings_arg("\u3000\u3000"),
        settings_arg(" \u00A0\t\u2003\u202F\u3000 "),
        settings_arg("\u2028\u0085\u1680\u205F"),
    };
    for (const auto& args : blank_folders) {
        auto a = t.call("settings_set", args);
        EXPECT_FALSE(a.ok) << args;
        EXPECT_EQ(a.text, "Library folder can’t be empty") << args;
    }
    EXPECT_EQ(t.call("settings_get").text, before);
    // The refusal comes before any write, so a new user still has no settings file.
    EXPECT_FALSE(fs::exists(t.data_dir / "settings.json"));
}

TEST(SettingsCommands, SetCreatesTheFolderKeepsSpacesAndWritesTheFile) {
    test::TestApp t;
    // The spaces at the start of " deep" and the end of "games " belong to the names. Only a
    // folder that is blank as a whole is refused; nothing is trimmed. Missing parents are made
    // too.
    const std::string folder = (t.sandbox / " deep/er/games ").string();
    auto a = t.call("settings_set", settings_arg(folder, R"(,"lang":"cz","reduceMotion":true,"extra":1)"));
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(fs::is_directory(folder));
    auto result = Json::parse(a.text);
    EXPECT_EQ(result["libraryDir"], folder);
    // A key the settings do not know is accepted and dropped, so it reaches neither the answer nor
    // the file.
    EXPECT_FALSE(result.contains("extra"));
    EXPECT_EQ(result["autoUpdateGames"], true);  // left out: back to its default
    EXPECT_EQ(t.store->library_dir(), fs::path(folder));
    // The file holds the same record as the answer, only laid out for reading.
    EXPECT_EQ(test::read_file(t.data_dir / "settings.json"), store::dump_pretty(result));
    // No temporary file may be left beside the finished one.
    EXPECT_FALSE(fs::exists(t.data_dir / "settings.tmp"));

    // The reloaded app has only the file to go by, and must answer the same text.
    t.reload();
    EXPECT_EQ(t.call("settings_get").text, a.text);
}

TEST(SettingsCommands, SetReportsAFolderThatCannotBeCreated) {
    test::TestApp t;
    test::write_file(t.sandbox / "a-file", "x");
    auto a = t.call("settings_set", settings_arg((t.sandbox / "a-file" / "games").string()));
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.text.rfind("Can’t use this folder: ", 0), 0u) << a.text;
    // On Linux, error 20 means that a part of the path is not a folder: here a-file, which would
    // have to hold games.
    EXPECT_NE(a.text.find(" (os error 20)"), std::string::npos) << a.text;

    // Here the last part itself exists as a file, so there is nothing to create and still no
    // folder to use.
    auto file_itself = t.call("settings_set", settings_arg((t.sandbox / "a-file").string()));
    ASSERT_FALSE(file_itself.ok);
    EXPECT_EQ(file_itself.text.rfind("Can’t use this folder: ", 0), 0u) << file_itself.text;
}

// These fail while the argument is read, with a message naming argument and command, not with a
// sentence about the folder. A key given twice is an error too, rather than the last one winning,
// and so is leaving out settings altogether.
TEST(SettingsCommands, MalformedRecordsAreArgumentErrors) {
    test::TestApp t;
    const char* bad[] = {
        R"({"settings":{"libraryDir":"/x","closeToTray":"yes"}})",
        R"({"settings":{"libraryDir":"/x","libraryDir":"/y"}})",
        R"({"settings":[]})",
        R"({})",
    };
    for (const char* args : bad) {
        auto a = t.call("settings_set", args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.text.rfind("invalid argument `settings` for command `settings_set`: ", 0), 0u) << a.text;
    }
}

// All trailing slashes go, not just one. An empty value stays empty, while an unset one gives the
// default. The byte 0xff is not valid UTF-8, and such a value counts as unset.
TEST(PlatformCommand, ReportsPlatformVersionAndTheNormalisedBase) {
    test::TestApp t;
    test::EnvGuard env;
    const struct {
        const char* api;
        const char* base;
    } cases[] = {
        {"http://127.0.0.1:9000//", "http://127.0.0.1:9000"},
        {"https://x.test/base///", "https://x.test/base"},
        {"", ""},
        {nullptr, "https://store.quilmor.gg"},
        {"\xff", "https://store.quilmor.gg"},
    };
    for (const auto& c : cases) {
        // Null stands for unset, which must be kept apart from the empty string.
        if (c.api) {
            env.set("QUILMOR_API", c.api);
        } else {
            env.unset("QUILMOR_API");
        }
        // This command is open to both windows and has to tell them the same.
        for (const char* window : {"main", "player"}) {
            auto a = t.call("platform", "{}", window);
            ASSERT_TRUE(a.ok);
            EXPECT_EQ(a.text, R"({"platform":"LINUX","version":")" + std::string(config::version) + R"(","apiBase":")" +
                                  c.base + "\"}");
        }
    }
}

// The full list of what each window may call in the back end's own table. A
// command added, renamed or opened to the player window changes this list on
// purpose, never by accident.
TEST(Permissions, EachWindowsCommandsArePinned) {
    // The whole list is compared, in alphabetical order, so a new command has to be put in at its
    // place.
    test::TestApp t;
    EXPECT_EQ(lib::commands_for_window(*t.table, "main"), (std::vector<std::string>{"api",
                                                                                    "app_quit",
                                                                                    "auth_logout",
                                                                                    "auth_poll",
                                                                                    "auth_start",
                                                                                    "auth_status",
                                                                                    "disk_usage",
                                                                                    "install",
                                                                                    "install_cancel",
                                                                                    "install_pause",
                                                                                    "installed_list",
                                                                                    "launch",
                                                                                    "open_folder",
                                                                                    "open_player",
                                                                                    "platform",
                                                                                    "repair_files",
                                                                                    "running",
                                                                                    "settings_get",
                                                                                    "settings_set",
                                                                                    "stop",
                                                                                    "uninstall",
                                                                                    "updater_check",
                                                                                    "updater_download_and_install",
                                                                                    "user_files",
                                                                                    "verify_files",
                                                                                    "wine_runner"}));
    // Besides asking for the platform, the player window can only reach the service through api.
    EXPECT_EQ(lib::commands_for_window(*t.table, "player"), (std::vector<std::string>{"api", "platform"}));
}

// The synchronous commands that may run off the main thread, beside the
// others: each only copies a value under its lock. One that writes must never
// join them, so the list is pinned like the windows' ones.
TEST(Permissions, OnlyReadsRunOffTheMainThread) {
    test::TestApp t;
    std::vector<std::string> off_main;
    for (const auto& name : t.table->names()) {
        // Names come from the table itself, so the lookup finds each one. Commands of other kinds
        // are passed over, as this list is about the synchronous ones.
        if (t.table->find(name)->runs == lib::Runs::Sync && !t.dispatcher->needs_main_thread(name)) {
            off_main.push_back(name);
        }
    }
    EXPECT_EQ(off_main, (std::vector<std::string>{"installed_list", "platform", "running", "settings_get"}));
}

TEST(PlatformCommand, PlayerWindowIsRefusedTheLaunchersState) {
    test::TestApp t;
    auto a = t.call("settings_get", "{}", "player");
    EXPECT_FALSE(a.ok);
    // The same command works from the main window; it is the window's name that decides, and the
    // message gives both.
    EXPECT_EQ(a.text, "command settings_get is not allowed in the player window");
}

TEST(AppQuit, EndsThroughTheApplicationControl) {
    test::TestApp t;
    auto a = t.call("app_quit");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "null");
    // The app's control notes the exit code here instead of ending the process, so the test can go
    // on to read it.
    EXPECT_EQ(t.control.quit_code, 0);
}

TEST(InstalledList, ListsRecordsInSlugOrderAndPartialDownloadsAsPaused) {
    test::TestApp t;
    EXPECT_EQ(t.call("installed_list").text, R"({"installed":[],"paused":[]})");

    store::Installed r;
    // The records go in as b, then a, so the order of the answer cannot be the order of adding.
    r.slug = "b-game";
    t.store->installed_put(r);
    r.slug = "a-game";
    t.store->installed_put(r);
    const auto downloads = t.library_dir / ".quilmor-downloads";
    // A partial download is named by slug, a hyphen and an id of five groups joined by hyphens.
    // The slug may hold hyphens too, so the last five groups are cut off: my-cool-game is left
    // here, and x of x-1-2-3-4-5. The files notes and demo-1 have too few groups, and .partial is
    // another ending, so they are skipped.
    test::write_file(downloads / "my-cool-game-0a1b2c3d-1111-2222-3333-444455556666.part", std::string(1234, 'x'));
    test::write_file(downloads / "notes.part", "x");
    test::write_file(downloads / "demo-1.part", "x");
    test::write_file(downloads / "a-b-c-d-e-f.partial", "x");
    test::write_file(downloads / "x-1-2-3-4-5.part", "");

    auto result = Json::parse(t.call("installed_list").text);
    ASSERT_EQ(result["installed"].size(), 2u);
    EXPECT_EQ(result["installed"][0]["slug"], "a-game");
    // A record is written with all its fields, even though only the slug was set.
    EXPECT_EQ(result["installed"][0].size(), 16u);
    auto paused = result["paused"];
    ASSERT_EQ(paused.size(), 2u);
    // The paused downloads are looked up by slug, as the test relies on no order among them.
    std::map<std::string, uint64_t> by_slug;
    for (const auto& p : paused) by_slug[p["slug"]] = p["received"];
    EXPECT_EQ(by_slug.at("my-cool-game"), 1234u);
    // An empty file is still a paused download, with nothing received yet.
    EXPECT_EQ(by_slug.at("x"), 0u);
    EXPECT_EQ(paused[0].begin().key(), "slug");
}

// A runner the user picks must be a program this user can run, named by its
// full path; anything else is refused and changes nothing.
TEST(SettingsCommands, AWineRunnerThatCannotRunIsRefused) {
    test::TestApp t;
    // The file is there but has no execute permission, which gives error 13. The bare name "wine"
    // is refused for not being a full path, whether or not such a program is installed.
    test::write_file(t.sandbox / "runner.txt", "not a program");
    const std::pair<std::string, std::string> refused[] = {
        {(t.sandbox / "missing").string(), "No such file or directory (os error 2)"},
        {(t.sandbox / "runner.txt").string(), "Permission denied (os error 13)"},
        {t.sandbox.path().string(), "is not a program"},
        {"wine", "is not a full path"},
    };
    const auto before = t.call("settings_get").text;
    for (const auto& [runner, why] : refused) {
        auto a =
            t.call("settings_set", settings_arg(t.library_dir.string(), R"(,"wineRunner":)" + Json(runner).dump()));
        EXPECT_FALSE(a.ok) << runner;
        EXPECT_TRUE(a.text.starts_with("Can’t use this Wine runner: ")) << a.text;
        EXPECT_NE(a.text.find(why), std::string::npos) << a.text;
    }
    // No refused runner may leave a trace, so the settings are compared as a whole.
    EXPECT_EQ(t.call("settings_get").text, before);

    // A program is kept, and every installed Windows game runs with it from now on.
    store::Installed windows_game;
    // This game already has a runner of its own, to show that the picked one replaces it.
    windows_game.slug = "harbor";
    windows_game.platform = "WINDOWS";
    windows_game.runner = "/usr/bin/wine";
    t.store->installed_put(windows_game);
    store::Installed linux_game;
    linux_game.slug = "moth";
    linux_game.platform = "LINUX";
    t.store->installed_put(linux_game);
    // A file written this way cannot be run, as runner.txt showed, so it needs the mode set below
    // before it can be picked.
    test::write_file(t.sandbox / "runners" / "proton", "#!/bin/sh\n");
    ::chmod((t.sandbox / "runners" / "proton").c_str(), 0755);
    const std::string picked = (t.sandbox / "runners" / "proton").string();
    auto a = t.call("settings_set", settings_arg(t.library_dir.string(), R"(,"wineRunner":)" + Json(picked).dump()));
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(Json::parse(a.text)["wineRunner"], picked);
    EXPECT_EQ(t.store->installed_get("harbor")->runner, picked);
    // A Linux game needs no runner, and its record is left alone.
    EXPECT_EQ(t.store->installed_get("moth")->runner, "");
}

// What the main window is given with its document must be what it would have
// been answered, for a new user and for one with a game, a download under way,
// Czech and a token.
TEST(FirstAnswers, AreWhatTheCommandsOfTheirNamesAnswer) {
    test::TestApp t;
    // Each key of the first answers is the name of a command, so the command is called by that
    // name and the two texts are compared. The count is checked first, since a missing answer
    // would otherwise just not be looped over.
    auto same_as_commands = [&t](const char* when) {
        const Json answers = lib::first_answers(*t.app);
        ASSERT_EQ(answers.size(), 4u) << when;
        for (const auto& [name, answer] : answers.items()) {
            const auto called = t.call(name);
            ASSERT_TRUE(called.ok) << when << ": " << name << ": " << called.text;
            EXPECT_EQ(store::dump_compact(answer), called.text) << when << ": " << name;
        }
    };
    same_as_commands("new");

    store::Installed r;
    r.slug = "a-game";
    t.store->installed_put(r);
    test::write_file(t.library_dir / ".quilmor-downloads" / "next-game-0a1b2c3d-1111-2222-3333-444455556666.part",
                     "xyz");
    // Settings are replaced as a whole, and a record without a folder is refused, so the current
    // library folder is sent along. Keeping it also leaves the partial download where it is looked
    // for.
    ASSERT_TRUE(t.call("settings_set", settings_arg(t.library_dir.string(), R"(,"lang":"cz")")).ok);
    // This token lacks the prefix needed to be kept, but nothing is reloaded here, so it serves.
    t.store->set_token("token");
    same_as_commands("in use");
    // These two look at the values themselves: agreement alone would also hold if both sides had
    // missed the changes.
    EXPECT_EQ(lib::first_answers(*t.app)["auth_status"], true);
    EXPECT_EQ(lib::first_answers(*t.app)["settings_get"]["lang"], "cz");
}
