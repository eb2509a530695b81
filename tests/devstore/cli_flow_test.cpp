// The launcher's back end against the local store service, driven the way a
// user or a script would: through quilmor-cli, one process per step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "devstore_fixture.hpp"

namespace fs = std::filesystem;
using namespace devstore_test;

namespace {

// One sandbox and one store for a whole test. Each cli call is a new process, so whatever one step
// leaves for the next, such as the sign-in, has to outlive the process.
struct CliWorld {
    CliWorld() : store({"--auto-approve", "--quiet", "--data", (box.path() / "store").string()}) {}

    // The arguments are taken by value because the program's path is inserted in front of them.
    // Each run gets the same sandbox and store address.
    ProcessResult cli(std::vector<std::string> args, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        args.insert(args.begin(), QUILMOR_CLI_BIN);
        EnvChanges env = cli_env(box.path().string(), store.base_url());
        env["QUILMOR_DEMO_AUTOQUIT"] = "2.2";
        return run_process(args, env, timeout);
    }

    // A function that returns a value cannot use ASSERT, so a failed call is recorded here and the
    // parse then throws if the output is not JSON.
    Json installed() {
        auto r = cli({"call", "installed_list"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        return Json::parse(r.out);
    }

    // Must stay above store: members are built in order of declaration, and the store's data
    // folder lies inside the box. Destruction runs in reverse, so the store goes before its
    // folder.
    Sandbox box;
    Devstore store;
};

}  // namespace

TEST(CliFlow, SignInInstallPlayAndUninstallAgainstTheLocalStore) {
    CliWorld w;
    auto login = w.cli({"login"});
    ASSERT_EQ(login.exit_code, 0) << login.out << login.err;
    auto who = w.cli({"whoami"});
    ASSERT_EQ(who.exit_code, 0) << who.out << who.err;
    EXPECT_NE(who.out.find("(@nova)"), std::string::npos) << who.out;

    // One ZIP build with a launch hint, one tar.gz build with a single top folder and none.
    for (const std::string slug : {"ember-drift", "star-garden"}) {
        auto install = w.cli({"install", slug}, std::chrono::seconds(120));
        ASSERT_EQ(install.exit_code, 0) << slug << ": " << install.out << install.err;
    }
    auto list = w.installed();
    ASSERT_EQ(list["installed"].size(), 2u);
    std::map<std::string, Json> by_slug;
    // Keyed by slug so that the checks do not depend on the order of the list.
    for (const auto& r : list["installed"]) by_slug[r["slug"]] = r;
    EXPECT_EQ(by_slug["ember-drift"]["exe"], "EmberDrift.x86_64");
    // The path is relative to the install folder and keeps the archive's top folder.
    EXPECT_EQ(by_slug["star-garden"]["exe"], "StarGarden-2.1.0/star-garden");
    EXPECT_EQ(by_slug["star-garden"]["platform"], "LINUX");
    for (const auto& [slug, r] : by_slug) {
        EXPECT_TRUE(fs::exists(fs::path(r["dir"].get<std::string>()) / ".quilmor")) << slug;
        EXPECT_TRUE(fs::exists(fs::path(r["dir"].get<std::string>()) / r["exe"].get<std::string>())) << slug;
    }
    EXPECT_TRUE(list["paused"].empty());

    // Reads the store's own count, not the launcher's record, so the two can be compared after the
    // run.
    const auto store_playtime = [&] {
        auto game = w.cli({"call", "api", R"({"method":"GET","path":"/api/launcher/games/ember-drift"})"});
        EXPECT_EQ(game.exit_code, 0);
        return Json::parse(game.out)["data"]["playtimeSeconds"].get<uint64_t>();
    };
    const uint64_t before = store_playtime();

    // The demo game runs headless for a little over two seconds and records what it was given.
    auto play = w.cli({"play", "ember-drift"});
    ASSERT_EQ(play.exit_code, 0) << play.out << play.err;
    EXPECT_NE(play.out.find("Played ember-drift for "), std::string::npos) << play.out;
    std::ifstream demo_out(w.box.path() / "demo-output.json");
    ASSERT_TRUE(demo_out) << "the demo game wrote nothing";
    // The extra parentheses keep this from being read as a function declaration.
    const std::string demo((std::istreambuf_iterator<char>(demo_out)), std::istreambuf_iterator<char>());
    EXPECT_NE(demo.find("QUILMOR_USERNAME"), std::string::npos) << demo;
    // The username check above shows that the output does record the environment, which gives the
    // absence of the token prefix its meaning.
    EXPECT_EQ(demo.find("qlt_"), std::string::npos) << "the launcher token reached the game";

    auto after = w.installed();
    Json ember;
    for (const auto& r : after["installed"]) {
        if (r["slug"] == "ember-drift") ember = r;
    }
    EXPECT_GT(ember["lastPlayedAt"].get<uint64_t>(), 0u);
    EXPECT_GE(ember["playtimeSeconds"].get<uint64_t>(), 2u);
    // The run was reported to the store: nothing is left pending, and the store counted it.
    EXPECT_EQ(ember["pendingPlaytime"], 0) << ember.dump();
    // Only the difference counts, as the store may start with playtime. With 3600 before and 3602
    // after, the launcher's record must say 2.
    EXPECT_EQ(store_playtime() - before, ember["playtimeSeconds"].get<uint64_t>());

    for (const std::string slug : {"ember-drift", "star-garden"}) {
        // Taken from the list fetched before the uninstall, since the entry is gone afterwards.
        const auto dir = fs::path(by_slug[slug]["dir"].get<std::string>());
        auto removed = w.cli({"uninstall", slug});
        ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
        EXPECT_FALSE(fs::exists(dir)) << slug;
    }
    EXPECT_TRUE(w.installed()["installed"].empty());

    auto logout = w.cli({"logout"});
    EXPECT_EQ(logout.exit_code, 0) << logout.out << logout.err;
    EXPECT_EQ(w.cli({"call", "auth_status"}).out, "false\n");
}

TEST(CliFlow, SingleFileBuildInstallsAndTheDotSegmentPathIsRefused) {
    CliWorld w;
    auto install = w.cli({"install", "pocket-pilot"}, std::chrono::seconds(120));
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    auto list = w.installed();
    ASSERT_EQ(list["installed"].size(), 1u);
    EXPECT_EQ(list["installed"][0]["exe"], "pocket-pilot.x86_64");

    auto refused = w.cli({"call", "api", R"({"method":"GET","path":"/api/launcher/../me"})"});
    // The command itself succeeds and the refusal travels in the printed answer. The text is
    // compared whole, so member order and the final line break count too.
    EXPECT_EQ(refused.exit_code, 0);
    EXPECT_EQ(refused.out, "{\"status\":400,\"data\":{\"error\":\"launcher API paths only\"},\"offline\":false}\n");
}
