// The demo game that every build holds: run headless, it reports what the
// launcher gave it without ever showing the secret token.

#include <gtest/gtest.h>

#include <fstream>

#include "devstore_fixture.hpp"

using namespace devstore_test;
using namespace std::chrono_literals;

namespace {

// Forty-four characters: the four of the prefix "qgt_" and forty more. The summary checked below
// therefore reads "qgt_… (44 characters)".
const std::string secret = "qgt_0123456789abcdef0123456789abcdef01234567";

// Takes the map by value and sets the two display entries last, so they replace whatever a caller
// passed for them. A nullopt entry means the child runs without that variable, which is what puts
// the game in headless mode.
EnvChanges headless(EnvChanges more = {}) {
    more["DISPLAY"] = std::nullopt;
    more["WAYLAND_DISPLAY"] = std::nullopt;
    return more;
}

TEST(DemoGame, HeadlessItReportsWhatItWasGivenAndEndsByItself) {
    Sandbox dir;
    auto output = dir.path() / "given.json";
    auto run = run_process({QUILMOR_DEMO_GAME_BIN, "--quilmor-token=" + secret, "--windowed"},
                           headless({{"QUILMOR_API", "http://127.0.0.1:9/api/game/v1"},
                                     {"QUILMOR_GAME_ID", "gm_123"},
                                     {"QUILMOR_USERNAME", "nova"},
                                     {"QUILMOR_GAME_KEY", "qgk_key"},
                                     {"QUILMOR_PLAYER_TOKEN", secret},
                                     {"QUILMOR_DEMO_OUTPUT", output.string()}}),
                           10s);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0);
    // The lower bound shows that the game stays up for a while by default instead of quitting at
    // once. The guest test below uses the same 900 ms as its upper bound, so the two together show
    // that the autoquit setting has an effect.
    EXPECT_GE(run.took, 900ms);
    EXPECT_LT(run.took, 5s);
    EXPECT_NE(run.out.find("@nova"), std::string::npos) << run.out;

    std::string written = read_file(output);
    // With exceptions off, malformed text gives a discarded value instead of a throw. The
    // is_object check then fails and prints the text.
    Json given = Json::parse(written, nullptr, false);
    ASSERT_TRUE(given.is_object()) << written;
    EXPECT_EQ(given["headless"], true);
    EXPECT_EQ(given["username"], "nova");
    EXPECT_EQ(given["env"]["QUILMOR_API"], "http://127.0.0.1:9/api/game/v1");
    EXPECT_EQ(given["env"]["QUILMOR_GAME_ID"], "gm_123");
    EXPECT_EQ(given["env"]["QUILMOR_GAME_KEY"], "qgk_key");
    // The program's own path is not counted: two arguments were passed, so index 0 is the token
    // option and index 1 is "--windowed". This has to be an ASSERT because the elements are
    // indexed afterwards.
    ASSERT_EQ(given["args"].size(), 2u);
    EXPECT_EQ(given["args"][1], "--windowed");

    // The token shows only as its first characters and its length.
    const std::string summary = "qgt_… (" + std::to_string(secret.size()) + " characters)";
    EXPECT_EQ(given["env"]["QUILMOR_PLAYER_TOKEN"], summary);
    // The option name stays readable and just the token inside the argument is shortened.
    EXPECT_EQ(given["args"][0], "--quilmor-token=" + summary);
    for (const std::string& text : {written, run.out}) {
        EXPECT_EQ(text.find(secret), std::string::npos);
        // The twelve characters after the prefix, "0123456789ab". This catches a partly printed
        // token, which the search for the whole one would miss.
        EXPECT_EQ(text.find(secret.substr(4, 12)), std::string::npos);
    }
}

TEST(DemoGame, AGuestWithoutAnythingStillRuns) {
    Sandbox dir;
    auto output = dir.path() / "given.json";
    EnvChanges env = headless({{"QUILMOR_DEMO_OUTPUT", output.string()}, {"QUILMOR_DEMO_AUTOQUIT", "0.2"}});
    // Removes the variables explicitly, so that values set in the shell that runs the tests cannot
    // turn the guest into a known player.
    for (const char* v :
         {"QUILMOR_API", "QUILMOR_GAME_ID", "QUILMOR_USERNAME", "QUILMOR_PLAYER_TOKEN", "QUILMOR_GAME_KEY"})
        env[v] = std::nullopt;
    auto run = run_process({QUILMOR_DEMO_GAME_BIN}, env, 10s);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_LT(run.took, 900ms) << "QUILMOR_DEMO_AUTOQUIT shortens the headless run";
    Json given = Json::parse(read_file(output), nullptr, false);
    EXPECT_TRUE(given["username"].is_null());
    EXPECT_TRUE(given["args"].empty());
    EXPECT_NE(run.out.find("a guest"), std::string::npos);
}

TEST(DemoGame, ExitCodeCanBeChosen) {
    auto run = run_process({QUILMOR_DEMO_GAME_BIN},
                           headless({{"QUILMOR_DEMO_EXIT", "3"}, {"QUILMOR_DEMO_AUTOQUIT", "0.1"}}), 10s);
    EXPECT_EQ(run.exit_code, 3);
}

TEST(DemoGame, TheSingleFileBuildIsTheDemoGameAndRuns) {
    Devstore store;
    Json m = call(store, "GET", "/api/launcher/games/pocket-pilot/manifest?platform=LINUX", nullptr, std::nullopt).data;
    ASSERT_EQ(m["archive"], "file");
    // The manifest holds an absolute URL while the client is already bound to host and port, so
    // the base URL is cut off and the path remains.
    auto r = store.client().Get(m["url"].get<std::string>().substr(store.base_url().size()));
    ASSERT_TRUE(r);
    Sandbox dir;
    auto program = dir.path() / m["fileName"].get<std::string>();
    {
        // The inner scope closes the stream before the program starts. Otherwise its last bytes
        // could still be buffered, and Linux refuses to execute a file that is open for writing.
        std::ofstream out(program, std::ios::binary);
        out << r->body;
    }
    // A file created through ofstream has no execute permission, so it must be added before the
    // run.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto output = dir.path() / "given.json";
    auto run = run_process(
        {program.string()},
        headless(
            {{"QUILMOR_USERNAME", "nova"}, {"QUILMOR_DEMO_OUTPUT", output.string()}, {"QUILMOR_DEMO_AUTOQUIT", "0.1"}}),
        10s);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(Json::parse(read_file(output), nullptr, false)["username"], "nova");
}

}  // namespace
