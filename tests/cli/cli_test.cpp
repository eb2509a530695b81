#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "os/config.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/tmpfs.hpp"

using namespace quilmor;

namespace {

test::ProcessResult cli(const test::Sandbox& box, std::vector<std::string> args) {
    args.insert(args.begin(), QUILMOR_CLI_PATH);
    return test::run_process(args, {{"QUILMOR_DATA_DIR", (box / "data").string()},
                                    {"QUILMOR_LIBRARY_DIR", (box / "library").string()},
                                    {"QUILMOR_API", "http://127.0.0.1:9"},
                                    {"XDG_CONFIG_HOME", (box / "config").string()},
                                    {"XDG_RUNTIME_DIR", (box / "run").string()},
                                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
}

// The command refused to run for want of the data folder's lock, and said why.
void expect_lock_refused(const test::Sandbox& box, const std::string& what, const char* cause) {
    auto refused = cli(box, {"call", "settings_get"});
    EXPECT_EQ(refused.exit_code, 2) << what << ": " << refused.out << refused.err;
    EXPECT_TRUE(refused.out.empty()) << what << ": " << refused.out;
    EXPECT_NE(refused.err.find(".lock"), std::string::npos) << what << ": " << refused.err;
    EXPECT_NE(refused.err.find(cause), std::string::npos) << what << ": " << refused.err;
}

}  // namespace

TEST(Cli, CallPrintsResultOrErrorWithExitCodes) {
    test::Sandbox box;
    auto get = cli(box, {"call", "settings_get"});
    EXPECT_EQ(get.exit_code, 0) << get.err;
    EXPECT_EQ(get.out, R"({"libraryDir":")" + (box / "library").string() +
                           R"(","lang":"","closeToTray":false,"reduceMotion":false,"autoUpdateGames":true})" + "\n");

    auto blank = cli(box, {"call", "settings_set", R"({"settings":{"libraryDir":"  "}})"});
    EXPECT_EQ(blank.exit_code, 1);
    EXPECT_EQ(blank.out, "");
    EXPECT_EQ(blank.err, "Library folder can’t be empty\n");

    auto player = cli(box, {"--window", "player", "call", "settings_get"});
    EXPECT_EQ(player.exit_code, 1);
    EXPECT_EQ(player.err, "command settings_get is not allowed in the player window\n");

    auto usage = cli(box, {"frobnicate"});
    EXPECT_EQ(usage.exit_code, 2);
}

TEST(Cli, HelpAndVersionAnswerOnStandardOutput) {
    test::Sandbox box;
    for (const std::string flag : {"--help", "-h", "help"}) {
        auto help = cli(box, {flag});
        EXPECT_EQ(help.exit_code, 0) << flag;
        EXPECT_EQ(help.err, "") << flag;
        // Every subcommand's description starts in the same column.
        std::vector<std::size_t> columns;
        std::size_t start = 0;
        for (std::size_t end; (end = help.out.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = help.out.substr(start, end - start);
            if (!line.starts_with("  ") || line.starts_with("   ")) continue;
            const auto gap = line.find("   ");
            ASSERT_NE(gap, std::string::npos) << line;
            columns.push_back(line.find_first_not_of(' ', gap));
        }
        ASSERT_GE(columns.size(), 8U) << help.out;
        for (auto c : columns) EXPECT_EQ(c, columns.front()) << help.out;
    }
    auto version = cli(box, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "quilmor-cli " + std::string(config::version) + "\n");

    // Without a subcommand the list is an error's explanation.
    auto none = cli(box, {});
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("usage: quilmor-cli"), std::string::npos);
}

TEST(Cli, RefusesToRunWhileAnotherProcessHoldsTheDataFolder) {
    test::Sandbox box;
    std::filesystem::create_directories(box / "data");
    const int fd = ::open((box / "data" / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    auto held = cli(box, {"call", "settings_get"});
    EXPECT_EQ(held.exit_code, 2);
    EXPECT_NE(held.err.find("another Quilmor process is using"), std::string::npos) << held.err;
    ::close(fd);
    EXPECT_EQ(cli(box, {"call", "settings_get"}).exit_code, 0);
}

// Without its lock nothing keeps a second process out, so a lock that cannot
// be taken for any reason stops the command, naming the cause.
TEST(Cli, RefusesToRunWhenTheDataFolderLockCannotBeTaken) {
    struct Case {
        const char* name;
        std::function<void(const test::Sandbox&)> make;
        const char* cause;
    };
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
        test::Sandbox box;
        c.make(box);
        expect_lock_refused(box, c.name, c.cause);
        EXPECT_FALSE(std::filesystem::exists(box / "elsewhere" / "lock")) << c.name;
    }
}

// The read-only data folder above, for the superuser as well.
TEST(Cli, RefusesToRunInADataFolderOnAReadOnlyFileSystem) {
    test::Sandbox box;
    const test::MountedTmpfs data(box / "data", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k");
    if (!data.mounted()) GTEST_SKIP() << "mounting a file system is not allowed here";
    expect_lock_refused(box, "a read-only file system without a lock file", "Read-only file system");
}
