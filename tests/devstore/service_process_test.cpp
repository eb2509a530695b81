// The service as a program: its command line, its first line of output, and
// a clean stop.

#include <gtest/gtest.h>

#include <fstream>

#include "devstore_fixture.hpp"

using namespace devstore_test;
using namespace std::chrono_literals;

namespace {

// The list is kept by hand, so a new option is covered only after its name is added here.
TEST(ServiceProcess, HelpNamesEveryOption) {
    auto run = run_process({QUILMOR_DEVSTORE_BIN, "--help"});
    EXPECT_EQ(run.exit_code, 0);
    for (const char* option : {"--port", "--data", "--auto-approve", "--drop-after", "--ignore-range", "--fail",
                               "--delay-ms", "--big-build-mib", "--token", "--code-ttl", "--poll-interval", "--fresh",
                               "--catalog", "--game-binary", "--quiet", "--host"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST(ServiceProcess, BadCommandLinesAreRefused) {
    // Covers unknown options, missing values and values of the wrong form. 70000 is above the
    // highest port, 65535; "12x" has text after the number; "/x" lacks the status and "=500" the
    // path; "--auto-approve" takes no value.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--port"},
        {"--port", "70000"},
        {"--port", "12x"},
        {"--fail", "/x"},
        {"--fail", "/x=abc"},
        {"--fail", "=500"},
        {"--delay-ms", "-1"},
        {"--auto-approve=yes"},
        {"--drop-after", "lots"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        std::vector<std::string> argv{QUILMOR_DEVSTORE_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        // The service runs until it is stopped, so a command line accepted by mistake would hang
        // the test without the time limit.
        auto run = run_process(argv, {}, 10s);
        // Bad usage ends with 2, while the failed starts in the tests below end with 1.
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_TRUE(run.out.empty()) << "nothing on standard output, where the port would be";
    }
}

TEST(ServiceProcess, ABrokenCatalogueOrAMissingGameStopsTheStart) {
    Sandbox dir;
    auto broken = dir.path() / "catalog.json";
    {
        std::ofstream out(broken);
        // This is well-formed JSON whose game has nothing but a slug, so the refusal has to come
        // from checking the content and not from the parser.
        out << R"({"genres": [], "studios": [], "games": [{"slug": "x"}]})";
    }
    auto bad_catalog = run_process({QUILMOR_DEVSTORE_BIN, "--port", "0", "--catalog", broken.string()}, {}, 20s);
    EXPECT_EQ(bad_catalog.exit_code, 1);
    EXPECT_TRUE(bad_catalog.out.empty());
    // The sandbox is new and nothing creates this path in it, so the game binary is certain to be
    // missing.
    auto no_game =
        run_process({QUILMOR_DEVSTORE_BIN, "--port", "0", "--game-binary", (dir.path() / "nothing").string()}, {}, 20s);
    EXPECT_EQ(no_game.exit_code, 1);
}

TEST(ServiceProcess, ABusyPortIsAnErrorNotASilentMove) {
    // Holds its port until the end of the test, so the second service finds it taken.
    Devstore first;
    auto second = run_process({QUILMOR_DEVSTORE_BIN, "--port", std::to_string(first.port()), "--quiet"}, {}, 20s);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_TRUE(second.out.empty());
}

TEST(ServiceProcess, StopsCleanlyAndRemovesItsTemporaryFolder) {
    Sandbox tmp;
    // Declared after the sandbox and so destroyed before it: the service is gone by the time its
    // temporary folder is removed.
    Devstore store({}, {{"TMPDIR", tmp.path().string()}});
    // Without this check the last one would prove little, since a service that never used the
    // folder would leave it empty as well.
    EXPECT_FALSE(std::filesystem::is_empty(tmp.path())) << "the builds are packed into a temporary folder";
    EXPECT_EQ(call(store, "GET", "/api/launcher/home", nullptr, std::nullopt).status, 200);
    // Zero means that the service handled SIGTERM and exited by itself. Being killed by the signal
    // would give -15.
    EXPECT_EQ(store.stop(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(ServiceProcess, ServesTheCatalogueItIsGiven) {
    Sandbox dir;
    auto small = dir.path() / "catalog.json";
    {
        std::ofstream out(small);
        // The raw string needs the "~" delimiter because the gradient value contains a closing
        // parenthesis followed by a quote, which would end a plain raw string there.
        out << R"~({
      "genres": [{"id": "Puzzle", "ico": "🧩", "cz": "Logické"}],
      "studios": [{"id": "s", "name": "Solo"}],
      "gameOfWeek": "only-game",
      "games": [{"slug": "only-game", "title": "Only Game", "genre": "Puzzle", "studio": "s", "free": true,
                 "released": "2025-01-01", "gradient": "linear-gradient(#112233, #445566)", "glyph": "1",
                 "builds": [{"platform": "LINUX", "archive": "tar.gz", "fileName": "only.tar.gz",
                             "files": [{"path": "only", "game": true}]}]}],
      "users": [{"id": "u_me", "username": "me", "displayName": "Me", "avatarColor": "#000000"}],
      "sampleUser": {"user": "u_me"}
    })~";
    }
    Devstore store({"--catalog", small.string()});
    auto all = call(store, "GET", "/api/launcher/catalog", nullptr, std::nullopt).data;
    // A total of 1 shows that the given catalogue replaces the built-in one and is not added to
    // it.
    EXPECT_EQ(all["total"], 1);
    EXPECT_EQ(call(store, "GET", "/api/launcher/games/only-game/manifest?platform=LINUX", nullptr, std::nullopt).status,
              200);
}

}  // namespace
