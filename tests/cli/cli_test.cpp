/*
 * Runs the command line program in sandboxes of its own making and compares exit code, standard
 * output and standard error, mostly to the letter. Exit code 0 means the command did its work, 1
 * that the command itself failed, and 2 that it was not run at all, for bad usage or for want of
 * the data folder's lock. The helpers put a game on record, photograph a folder and check a lock
 * refusal. The later tests hold or spoil that lock before starting the program, so the order of
 * setup, lock and run matters in them.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/config.hpp"
#include "os/data_lock.hpp"
#include "support/cli_run.hpp"
#include "support/process.hpp"
#include "support/recording_server.hpp"
#include "support/sandbox.hpp"
#include "support/tmpfs.hpp"

using namespace quilmor;

namespace {

// The command refused to run for want of the data folder's lock, and said why.
void expect_lock_refused(const test::Sandbox& box, const std::string& what, const char* cause) {
    // Exit code 2 rather than 1 is what shows that the command never started: a failure inside
    // install_cancel would give 1. The text must name both the lock file and the system's or the
    // program's own reason, so a refusal for some other cause does not pass. Nothing may reach
    // standard output, where a caller expects only results.
    auto refused = test::run_cli(box, {"call", "install_cancel", R"({"slug":"x"})"});
    EXPECT_EQ(refused.exit_code, 2) << what << ": " << refused.out << refused.err;
    EXPECT_TRUE(refused.out.empty()) << what << ": " << refused.out;
    EXPECT_NE(refused.err.find(".lock"), std::string::npos) << what << ": " << refused.err;
    EXPECT_NE(refused.err.find(cause), std::string::npos) << what << ": " << refused.err;
}

// A game "quick" on record in the registry, whose launch file ends at once
// (17 bytes).
void install_quick_game(const test::Sandbox& box, uint64_t size_bytes, uint64_t pending) {
    // The script lies under the library folder and the record under the data folder, so a snapshot
    // of the data folder does not cover the game's own files.
    const auto dir = box / "library" / "quick";
    test::write_file(dir / "quick.sh", "#!/bin/sh\nexit 0\n");
    // The script is started as a program through its first line, which needs the execute bit.
    std::filesystem::permissions(dir / "quick.sh", std::filesystem::perms::owner_all);
    nlohmann::ordered_json installed;
    // The registry is an object keyed by slug, and the slug is repeated inside the entry. The
    // caller picks only the size and the unreported seconds; a size other than 17 makes the record
    // disagree with the file on disk.
    installed["quick"] = {{"gameId", "g_quick"},
                          {"slug", "quick"},
                          {"title", "Quick"},
                          {"version", "1.0.0"},
                          {"buildId", "b1"},
                          {"platform", "LINUX"},
                          {"dir", dir.string()},
                          {"exe", "quick.sh"},
                          {"sizeBytes", size_bytes},
                          {"installedAt", 1},
                          {"playtimeSeconds", 0},
                          {"lastPlayedAt", 0},
                          {"pendingPlaytime", pending},
                          {"coverUrl", nullptr},
                          {"coverGradient", ""},
                          {"glyph", ""}};
    test::write_file(box / "data" / "installed.json", installed.dump(2));
}

// Every file and folder below `root` with its bytes ("/" for a folder), to
// show that nothing was written, created or removed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    // Keys are paths relative to the root, kept sorted by the map, so two snapshots compare equal
    // whatever order the directory was read in. Equal maps mean the same names and the same bytes;
    // times and permission bits are not part of the comparison.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        out[std::filesystem::relative(e.path(), root).string()] = e.is_directory() ? "/" : test::read_file(e.path());
    }
    return out;
}

}  // namespace

// One run for each way a call can end: a result on standard output, a refused value, a command the
// window may not use, and a subcommand that does not exist.
TEST(Cli, CallPrintsResultOrErrorWithExitCodes) {
    test::Sandbox box;
    auto get = test::run_cli(box, {"call", "settings_get"});
    EXPECT_EQ(get.exit_code, 0) << get.err;
    // The whole line is compared, so the order of the members and the single newline at the end
    // are part of what scripts may rely on. A new setting has to be added here too.
    EXPECT_EQ(get.out, R"({"libraryDir":")" + (box / "library").string() +
                           R"(","lang":"","closeToTray":false,"reduceMotion":false,"autoUpdateGames":true})" + "\n");

    // Two spaces count as empty: the folder name is judged by more than its length. The error text
    // goes to standard error alone and standard output stays empty.
    auto blank = test::run_cli(box, {"call", "settings_set", R"({"settings":{"libraryDir":"  "}})"});
    EXPECT_EQ(blank.exit_code, 1);
    EXPECT_EQ(blank.out, "");
    EXPECT_EQ(blank.err, "Library folder can’t be empty\n");

    // The same command succeeded above without the option, so only the window's name makes the
    // difference here.
    auto player = test::run_cli(box, {"--window", "player", "call", "settings_get"});
    EXPECT_EQ(player.exit_code, 1);
    EXPECT_EQ(player.err, "command settings_get is not allowed in the player window\n");

    auto usage = test::run_cli(box, {"frobnicate"});
    EXPECT_EQ(usage.exit_code, 2);
}

// Help that was asked for is a result: exit code 0 and standard output. The same list shown
// because the subcommand is missing goes to standard error with exit code 2.
TEST(Cli, HelpAndVersionAnswerOnStandardOutput) {
    test::Sandbox box;
    for (const std::string flag : {"--help", "-h", "help"}) {
        auto help = test::run_cli(box, {flag});
        EXPECT_EQ(help.exit_code, 0) << flag;
        EXPECT_EQ(help.err, "") << flag;
        // Every subcommand's description starts in the same column.
        std::vector<std::size_t> columns;
        std::size_t start = 0;
        // Walks the text line by line; each pass takes what lies between start and the next
        // newline. Text after the last newline would not be looked at.
        for (std::size_t end; (end = help.out.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = help.out.substr(start, end - start);
            // Subcommand lines are indented by exactly two spaces. Deeper ones are continuations
            // and unindented ones are headings, so both are passed over.
            if (!line.starts_with("  ") || line.starts_with("   ")) continue;
            // The first run of three spaces ends the subcommand's name and arguments. In a line of
            // two spaces, "du", six spaces and a description, the gap is found at 4 and the
            // description at column 10. Single spaces between arguments do not end the search.
            const auto gap = line.find("   ");
            ASSERT_NE(gap, std::string::npos) << line;
            columns.push_back(line.find_first_not_of(' ', gap));
        }
        // Without a lower bound the comparison below would pass on an empty list, for example if
        // the indentation changed and no line was recognised.
        ASSERT_GE(columns.size(), 8U) << help.out;
        for (auto c : columns) EXPECT_EQ(c, columns.front()) << help.out;
    }
    auto version = test::run_cli(box, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "quilmor-cli " + std::string(config::version) + "\n");

    // Without a subcommand the list is an error's explanation.
    auto none = test::run_cli(box, {});
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("usage: quilmor-cli"), std::string::npos);
}

TEST(Cli, JsonArgumentsThatDoNotParseSayWhy) {
    test::Sandbox box;
    const struct {
        const char* command;
        // A std::string rather than a literal, because two of the inputs are built by repeating a
        // character.
        std::string args;
        // Kept without the final newline, which the check adds. The columns count from 1: the
        // first input has 8 characters, so its end is reported at column 9.
        std::string err;
    } cases[] = {
        {"install_cancel", R"({"slug":)",
         "invalid argument `slug` for command `install_cancel`: the arguments are not valid JSON: syntax error while "
         "parsing value - unexpected end of input; expected '[', '{', or a literal (at line 1, column 9)"},
        {"install_cancel", "{slug:1}",
         "invalid argument `slug` for command `install_cancel`: the arguments are not valid JSON: syntax error while "
         "parsing object key - invalid literal; last read: '{s'; expected string literal (at line 1, column 2)"},
        {"settings_get", R"({} {})",
         "invalid argument `args` for command `settings_get`: the arguments are not valid JSON: syntax error while "
         "parsing value - unexpected '{'; expected end of input (at line 1, column 4)"},
        {"settings_get", std::string(300, '['),
         "invalid argument `args` for command `settings_get`: the arguments are not valid JSON: nested deeper than "
         "256 levels"},
        // Valid JSON of another shape is a different fault.
        {"install_cancel", R"(["slug"])",
         "invalid argument `slug` for command `install_cancel`: the arguments are not a JSON object"},
        // Well-formed, but no number type holds it; the library's own words stay out.
        {"settings_set", R"({"settings":{"x":)" + std::string(400, '7') + "}}",
         "invalid argument `settings` for command `settings_set`: the arguments hold a number too large to read"},
    };
    // Every case exits with 1, not 2: the subcommand is known and the lock is free, and only its
    // arguments are at fault.
    for (const auto& c : cases) {
        auto r = test::run_cli(box, {"call", c.command, c.args});
        EXPECT_EQ(r.exit_code, 1) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_EQ(r.err, c.err + "\n") << c.args;
    }
}

// What a game that ends at once leaves unreported, as the last line of `play`.
TEST(Cli, PlaySaysHowMuchPlaytimeWaitsInGoodEnglish) {
    const struct {
        uint64_t pending;
        const char* line;  // null: no such line
    } cases[] = {
        {0, nullptr},
        {1, "1 s of playtime is waiting to be reported"},
        {2, "2 s of playtime are waiting to be reported"},
    };
    for (const auto& c : cases) {
        test::Sandbox box;
        // 17 is the script's true size, so the record is not stale and only the pending seconds
        // vary between the cases.
        install_quick_game(box, /*size_bytes=*/17, c.pending);
        // Signed out, nothing is reported: the seconds stay as they were.
        auto r = test::run_cli(box, {"play", "quick"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string expected =
            "Played quick for 0 s (exit code 0)\n" + (c.line ? std::string(c.line) + "\n" : std::string());
        // Comparing the whole output also proves that with nothing pending no extra line appears,
        // not even one about 0 s.
        EXPECT_EQ(r.out, expected) << c.pending;
    }
}

// While the launcher holds the data folder, commands that only read run beside
// it and write nothing there (no offline copy, no corrected sizes, no sign-out);
// commands that write are refused and told what to do.
TEST(Cli, ReadsBesideTheLauncherAndRefusesToWrite) {
    test::Sandbox box;
    // The server has to answer while this thread waits for the command to end, so the handler runs
    // on another thread and the flag it shares with the test is atomic. It is declared before the
    // server, which holds a reference to it.
    std::atomic<bool> accepted{true};
    test::RecordingServer store([&](const test::SeenRequest& req, httplib::Response& res) {
        if (req.path == "/api/launcher/me" && accepted) {
            test::reply_json(res, 200, R"({"displayName":"Ada","username":"ada"})");
        } else {
            test::reply_json(res, 401, R"({"error":"unauthorized"})");
        }
    });
    // The size on record is stale: measuring it would correct and save it.
    install_quick_game(box, /*size_bytes=*/1, /*pending=*/0);
    test::write_file(box / "data" / "token", "qlt_reader");
    // The launcher made it: an answer read here must not be copied into it.
    std::filesystem::create_directories(box / "data" / "cache");
    os::DataLock launcher;
    // A take that succeeds returns something false, so ASSERT_FALSE means the lock is held. The
    // snapshot follows it, so that whatever taking the lock leaves in the folder is in both
    // snapshots.
    ASSERT_FALSE(launcher.take(box / "data", std::chrono::milliseconds(0)));
    const auto before = snapshot(box / "data");

    auto who = test::run_cli(box, {"whoami"}, store.base_url());
    EXPECT_EQ(who.exit_code, 0) << who.err;
    EXPECT_EQ(who.out, "Ada (@ada)\n");
    auto du = test::run_cli(box, {"du", "--json"}, store.base_url());
    EXPECT_EQ(du.exit_code, 0) << du.err;
    // 17 is measured from disk although the record says 1: the right answer is given, but the
    // record must stay at 1, as the snapshot comparison below shows.
    EXPECT_NE(du.out.find(R"("sizeBytes":17)"), std::string::npos) << du.out;
    auto list = test::run_cli(box, {"call", "installed_list"}, store.base_url());
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(nlohmann::ordered_json::parse(list.out)["installed"][0]["slug"], "quick");
    auto settings = test::run_cli(box, {"call", "settings_get"}, store.base_url());
    EXPECT_EQ(settings.exit_code, 0) << settings.err;
    EXPECT_NE(settings.out.find((box / "library").string()), std::string::npos) << settings.out;
    // From here the store answers 401. The command reports the lost sign-in, yet the token file
    // must survive, since signing out would write to the launcher's folder.
    accepted = false;
    auto refused_sign_in = test::run_cli(box, {"whoami"}, store.base_url());
    EXPECT_EQ(refused_sign_in.exit_code, 1);
    EXPECT_EQ(refused_sign_in.err, "Not signed in: the store no longer accepts this sign-in\n");

    const std::vector<std::vector<std::string>> writers = {
        {"call", "settings_set", R"({"settings":{"libraryDir":"/elsewhere"}})"},
        {"logout"},
        {"uninstall", "quick"},
        {"install", "quick"},
    };
    for (const auto& args : writers) {
        auto r = test::run_cli(box, args, store.base_url());
        EXPECT_EQ(r.exit_code, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, "quilmor-cli: another Quilmor process is using " + (box / "data").string() +
                             "; close the launcher (or wait for the other quilmor-cli to end) and try again. whoami, "
                             "du, call installed_list and call settings_get work while it runs.\n")
            << args[0];
    }
    // One comparison covers the reads, the refused sign-in and the four refused writers together.
    EXPECT_EQ(snapshot(box / "data"), before);
    // The library lies outside the snapshot, so the refused uninstall needs its own check.
    EXPECT_TRUE(std::filesystem::exists(box / "library" / "quick" / "quick.sh"));

    // With the lock released a write goes through, which shows that the lock alone caused the
    // refusals. The new library folder is inside the sandbox.
    launcher.release();
    const std::string moved = R"({"settings":{"libraryDir":")" + (box / "games").string() + R"("}})";
    auto written = test::run_cli(box, {"call", "settings_set", moved}, store.base_url());
    EXPECT_EQ(written.exit_code, 0) << written.err;
}

// Without its lock nothing keeps a second process out, so a lock that cannot
// be taken for any reason stops the command, naming the cause.
TEST(Cli, RefusesToRunWhenTheDataFolderLockCannotBeTaken) {
    struct Case {
        const char* name;
        std::function<void(const test::Sandbox&)> make;
        const char* cause;
    };
    // Each case spoils the lock in its own way and expects the words for that way, so one failure
    // cannot pass for another.
    std::vector<Case> cases = {
        {"the lock file is a folder",
         [](const test::Sandbox& box) { std::filesystem::create_directories(box / "data" / ".lock"); },
         "Is a directory"},
        {"the lock file is a link to nowhere",
         [](const test::Sandbox& box) {
             std::filesystem::create_directories(box / "data");
             std::filesystem::create_symlink(box / "elsewhere" / "lock", box / "data" / ".lock");
         },
         "cannot open the lock file"},
        // Followed, the link would make a lock file there and take it.
        {"the lock file is a link into a folder",
         [](const test::Sandbox& box) {
             std::filesystem::create_directories(box / "data");
             std::filesystem::create_directories(box / "elsewhere");
             std::filesystem::create_symlink(box / "elsewhere" / "lock", box / "data" / ".lock");
         },
         "cannot open the lock file"},
    };
    // Permission bits do not stop the superuser.
    if (::geteuid() != 0) {
        cases.push_back({"a read-only data folder without one",
                         [](const test::Sandbox& box) {
                             std::filesystem::create_directories(box / "data");
                             std::filesystem::permissions(
                                 box / "data", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
                         },
                         "Permission denied"});
    }
    for (const auto& c : cases) {
        // A new sandbox each time, because the cases put different things at the same path.
        test::Sandbox box;
        c.make(box);
        expect_lock_refused(box, c.name, c.cause);
        // Checked for every case, though it matters most for the link into an existing folder,
        // where opening through the link could create the target.
        EXPECT_FALSE(std::filesystem::exists(box / "elsewhere" / "lock")) << c.name;
    }
}

// The read-only data folder above, for the superuser as well.
TEST(Cli, RefusesToRunInADataFolderOnAReadOnlyFileSystem) {
    test::Sandbox box;
    // Declared after the sandbox, so it is destroyed before the folder it is mounted on.
    const test::MountedTmpfs data(box / "data", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k");
    if (!data.mounted()) GTEST_SKIP() << "mounting a file system is not allowed here";
    expect_lock_refused(box, "a read-only file system without a lock file", "Read-only file system");
}
