// Browser games live on the service under /play/SLUG/ and speak the player's
// message protocol.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "devstore_fixture.hpp"

using namespace devstore_test;

namespace {

// Returns the text of the page's configuration block, or an empty string when none is found. The
// pattern cannot run across a "<", so a block containing "<b>" gives no match.
std::string page_config(const std::string& html) {
    std::smatch m;
    if (!std::regex_search(html, m, std::regex(R"(<script type="application/json" id="config">([^<]*)</script>)")))
        return "";
    return m[1];
}

TEST(PlayPage, EveryBrowserGameHasAPlayablePageAtItsWebUrl) {
    Devstore store;
    auto games = call(store, "GET", "/api/launcher/catalog?platform=WEB", nullptr, std::nullopt).data["games"];
    // Keeps the loop below from passing on an empty list.
    ASSERT_GE(games.size(), 5u);
    for (const auto& g : games) {
        const std::string slug = g["slug"];
        SCOPED_TRACE(slug);
        // The catalogue entry supplies slug and title; the web address and the achievements to
        // compare with come from the game's detail answer.
        Json d = call(store, "GET", "/api/launcher/games/" + slug, nullptr, std::nullopt).data;
        // The player window accepts http://127.0.0.1:PORT/ addresses only with the port spelled out.
        EXPECT_EQ(d["webUrl"], store.base_url() + "/play/" + slug + "/");
        auto page = store.client().Get("/play/" + slug + "/");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_TRUE(page->get_header_value("Content-Type").starts_with("text/html"));
        // Looks for the message names in the page text alone. Whether they are sent, and in which
        // order, is checked by the test that plays a game.
        for (const char* type : {"quilmor:hello", "quilmor:list", "quilmor:unlock", "quilmor:ready", "quilmor:result"})
            EXPECT_NE(page->body.find(type), std::string::npos) << type;
        EXPECT_NE(page->body.find("<canvas"), std::string::npos);

        // An empty or malformed configuration parses to a discarded value without throwing, so the
        // next assertion reports it.
        Json config = Json::parse(page_config(page->body), nullptr, false);
        ASSERT_TRUE(config.is_object()) << "the page carries its configuration";
        EXPECT_EQ(config["title"], g["title"]);
        // Every score the page unlocks at names an achievement the store knows.
        ASSERT_FALSE(config["achievements"].empty());
        for (const auto& a : config["achievements"]) {
            EXPECT_GT(a["score"].get<int>(), 0);
            bool known = false;
            // The two lists need not be in the same order: each id of the page is searched for
            // among all of the store's achievements.
            for (const auto& s : d["achievements"]) known |= s["id"] == a["id"];
            EXPECT_TRUE(known) << a["id"];
        }
    }
}

// The missing browser version shows in two places: the web address is null and the play path
// answers 404.
TEST(PlayPage, GamesWithoutABrowserVersionHaveNoWebUrl) {
    Devstore store;
    Json d = call(store, "GET", "/api/launcher/games/moonmoth", nullptr, std::nullopt).data;
    EXPECT_TRUE(d["webUrl"].is_null());
    auto page = store.client().Get("/play/moonmoth/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 404);
}

// The client does not follow redirects by default, so the 301 itself can be checked. Its Location
// has no host, which keeps the browser on the same address and port.
TEST(PlayPage, TheAddressWithoutTheSlashRedirectsToTheFolder) {
    Devstore store;
    auto r = store.client().Get("/play/paper-planes");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 301);
    EXPECT_EQ(r->get_header_value("Location"), "/play/paper-planes/");
}

TEST(PlayPage, TheConfigurationCannotCloseItsScriptElement) {
    Devstore store;
    auto page = store.client().Get("/play/ember-drift/");
    ASSERT_TRUE(page);
    std::string config = page_config(page->body);
    ASSERT_FALSE(config.empty());
    EXPECT_EQ(config.find('<'), std::string::npos);
}

TEST(PlayPage, TheGameScriptParses) {
    const std::string node = QUILMOR_NODE_BIN;
    if (node.empty()) GTEST_SKIP() << "node is not installed";
    Devstore store;
    auto page = store.client().Get("/play/bubble-logic/");
    ASSERT_TRUE(page);
    std::smatch m;
    // The bare tag passes over the configuration block, whose tag has attributes. [\s\S] is needed
    // because a dot does not match line breaks, and the lazy *? stops at the first closing tag.
    ASSERT_TRUE(std::regex_search(page->body, m, std::regex(R"(<script>\n?([\s\S]*?)</script>)")));
    Sandbox dir;
    auto script = dir.path() / "game.js";
    {
        std::ofstream out(script);
        out << m[1].str();
    }
    // With --check, node parses the script without running it, so no browser objects are needed
    // here.
    auto checked = run_process({node, "--check", script.string()});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
}

TEST(PlayPage, PlayingUnlocksTheAchievementsThroughThePlayerProtocol) {
    const std::string node = QUILMOR_NODE_BIN;
    if (node.empty()) GTEST_SKIP() << "node is not installed";
    // The service must know the sample token, because call sends it by default and the harness
    // gets it too. Unlocks and points then belong to one signed-in user.
    Devstore store(signed_in_args());
    Json before = call(store, "GET", "/api/launcher/games/bubble-logic").data;
    // Points are compared as a difference, so the test does not depend on what the sample user
    // starts with.
    int points_before = call(store, "GET", "/api/launcher/me").data["points"];
    auto run = run_process(
        {node, QUILMOR_PLAY_HARNESS, before["webUrl"], store.base_url(), sample_token, "bubble-logic", before["id"]});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    Json played = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(played.is_object()) << run.out;

    // hello first, the list once the player answered, then one unlock per score reached, in score order.
    std::vector<std::string> sent;
    // Flattens each message to one line, for example "quilmor:unlock ten-in-a-row at 10". Messages
    // without an achievement keep just their type.
    for (const auto& m : played["sent"])
        sent.push_back(m["type"].get<std::string>() +
                       (m.contains("achievement")
                            ? " " + m["achievement"].get<std::string>() + " at " + m["atScore"].get<std::string>()
                            : ""));
    // Comparing the whole list checks order and number as well, so a repeated or an extra message
    // fails too.
    EXPECT_EQ(sent,
              (std::vector<std::string>{"quilmor:hello", "quilmor:list", "quilmor:unlock first-catch at 1",
                                        "quilmor:unlock ten-in-a-row at 10", "quilmor:unlock quarter-century at 25",
                                        "quilmor:unlock the-long-fall at 50"}));
    EXPECT_EQ(played["whoAfterStranger"], "") << "a message from another window is ignored";
    EXPECT_EQ(played["who"], "Playing as @nova");

    Json after = call(store, "GET", "/api/launcher/games/bubble-logic").data;
    int earned = 0;
    for (const auto& a : after["achievements"]) {
        EXPECT_TRUE(a["unlockedAt"].is_string()) << a["id"];
        // Adds up the points of all the game's achievements. The total matches only if none was
        // unlocked before the run and each was credited once.
        earned += a["points"].get<int>();
    }
    EXPECT_EQ(call(store, "GET", "/api/launcher/me").data["points"].get<int>(), points_before + earned);
}

}  // namespace
