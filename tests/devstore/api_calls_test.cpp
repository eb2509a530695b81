// Every launcher call answers the sample user, checks its token, and refuses
// bad input with an error text instead of failing.

#include <gtest/gtest.h>

#include "devstore_fixture.hpp"
#include "support/deep_json.hpp"

using namespace devstore_test;

namespace {

// One row of the table of calls. Two tests share it: one expects success and the named members,
// the other goes by path and token alone and ignores the members.
struct CallCase {
    const char* method;
    const char* path;
    const char* body;                  // "$GAME" stands for Ember Drift's game id; nullptr sends none
    std::vector<const char*> members;  // what the launcher reads from the answer
};

// Replaces each "$GAME", 5 characters long, and searches again from the start after each one, so
// the id itself must not contain that mark or the loop would not end. Text without the mark comes
// back unchanged.
std::string with_game(std::string text, const std::string& game_id) {
    for (auto p = text.find("$GAME"); p != std::string::npos; p = text.find("$GAME")) text.replace(p, 5, game_id);
    return text;
}

// Asks the store for the id instead of fixing it in the tests. The call needs no token, so it
// works before any sign-in; a missing id makes at() throw, which fails the test.
std::string ember_id(const Devstore& store) {
    auto a = call(store, "GET", "/api/launcher/games/ember-drift", nullptr, std::nullopt);
    return a.data.at("id").get<std::string>();
}

// The rows run from top to bottom against one store, and some change its state, such as the
// accepted friend and the playtime. An empty member list still demands a 200 and a JSON object. A
// new row that needs no sign-in must also match the public paths listed in the 401 test, or that
// test will expect it to be refused. Logout is left out because it would end the token that the
// other rows use.
const std::vector<CallCase> signed_in_calls = {
    {"GET", "/api/launcher/me", nullptr, {"user", "unread", "achievements", "points"}},
    {"POST", "/api/launcher/presence", R"({"playingGameId": null})", {"unread"}},
    {"POST", "/api/launcher/presence", R"({"playingGameId": "$GAME"})", {"unread"}},
    {"GET", "/api/launcher/notifications", nullptr, {"notifications"}},
    {"POST", "/api/launcher/notifications", "{}", {}},
    {"GET", "/api/launcher/home", nullptr, {"gameOfWeek", "staffPicks", "desktop", "browser", "newReleases"}},
    {"GET", "/api/launcher/catalog", nullptr, {"games", "total", "genres"}},
    {"GET",
     "/api/launcher/catalog?q=e&genre=Action&platform=WINDOWS%2CMAC%2CLINUX&sort=top",
     nullptr,
     {"games", "total", "genres"}},
    {"GET",
     "/api/launcher/games/ember-drift",
     nullptr,
     {"id", "slug", "title", "builds", "achievements", "reviews", "screenshots", "tags", "webUrl", "url", "studio",
      "wishlisted", "playtimeSeconds", "version", "description", "tagline", "platforms"}},
    {"GET",
     "/api/launcher/games/ember-drift/manifest?platform=LINUX",
     nullptr,
     {"url", "buildId", "sha256", "fileName", "archive", "sizeBytes", "gameId", "title", "version"}},
    {"POST", "/api/launcher/games/ember-drift/session", nullptr, {"token", "apiKey", "username"}},
    {"POST", "/api/launcher/wishlist", R"({"gameId": "$GAME", "on": true})", {"wishlisted"}},
    {"GET", "/api/launcher/library", nullptr, {"owned", "wishlist"}},
    {"GET", "/api/launcher/friends", nullptr, {"friends", "incoming", "outgoing", "activity"}},
    {"POST", "/api/launcher/friends", R"({"action": "accept", "userId": "u_wren"})", {}},
    {"GET", "/api/launcher/users?q=ka", nullptr, {"users"}},
    {"POST",
     "/api/launcher/achievements/unlock",
     R"({"gameId": "$GAME", "achievement": "ten-in-a-row"})",
     {"newlyUnlocked", "achievement"}},
    {"POST", "/api/launcher/playtime", R"({"gameId": "$GAME", "seconds": 61})", {}},
};

TEST(ApiCalls, EveryCallAnswersTheSampleUser) {
    // With this option the device code can be exchanged at once; nobody has to approve it between
    // the two calls below.
    Devstore store(signed_in_args({"--auto-approve"}));
    const std::string game = ember_id(store);

    // Signing in takes two steps, both without a token: the first gives a device code, the second
    // trades that code for an access token. The status is asserted each time before the data is
    // read, so a failure shows the raw answer.
    auto device =
        call(store, "POST", "/api/launcher/auth/device", {{"name", "Quilmor app · linux · test"}}, std::nullopt);
    ASSERT_EQ(device.status, 200) << device.raw;
    auto token =
        call(store, "POST", "/api/launcher/auth/token", {{"device_code", device.data.at("device_code")}}, std::nullopt);
    ASSERT_EQ(token.status, 200) << token.raw;
    const std::string fresh_token = token.data.at("access_token");

    for (const auto& c : signed_in_calls) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // A null body is sent as an empty one. The token is the one just issued, so the table also
        // proves that the sign-in gave a working token.
        auto a = call_raw(store, c.method, c.path, c.body ? with_game(c.body, game) : "", fresh_token);
        EXPECT_EQ(a.status, 200) << a.raw;
        ASSERT_TRUE(a.data.is_object()) << a.raw;
        // Only the presence of a member is checked, not its value, and extra members are allowed.
        for (const char* m : c.members) EXPECT_TRUE(a.data.contains(m)) << "missing " << m;
    }

    // Has to come last, since the token is of no use after it.
    auto out = call(store, "POST", "/api/launcher/auth/logout", nullptr, fresh_token);
    EXPECT_EQ(out.status, 200) << out.raw;
}

TEST(ApiCalls, CallsForAUserAnswer401WithoutAValidToken) {
    Devstore store(signed_in_args());
    const std::string game = ember_id(store);
    for (const auto& c : signed_in_calls) {
        std::string path = c.path;
        // Public rows are recognised by how their path begins, so a query behind it does no harm.
        // Below the games path one call is for users only: "/games/ember-drift/session" must be
        // refused, while "/games/ember-drift/manifest?platform=LINUX" stays public.
        bool is_public = path.starts_with("/api/launcher/home") || path.starts_with("/api/launcher/catalog") ||
                         (path.starts_with("/api/launcher/games/") && !path.ends_with("/session"));
        std::string body = c.body ? with_game(c.body, game) : "";
        // No token and an unknown token must be treated alike: both are refused where a user is
        // needed, and neither spoils a public call.
        for (const std::optional<std::string>& token :
             {std::optional<std::string>(), std::optional<std::string>("qlt_made_up")}) {
            SCOPED_TRACE(std::string(c.method) + " " + c.path +
                         (token ? " with an unknown token" : " without a token"));
            auto a = call_raw(store, c.method, c.path, body, token);
            if (is_public) {
                EXPECT_EQ(a.status, 200) << a.raw;
            } else {
                EXPECT_EQ(a.status, 401) << a.raw;
                EXPECT_TRUE(a.data.contains("error") && a.data["error"].is_string()) << a.raw;
            }
        }
    }
    auto logout = call(store, "POST", "/api/launcher/auth/logout", nullptr, std::nullopt);
    EXPECT_EQ(logout.status, 401);
}

TEST(ApiCalls, ALoggedOutTokenStopsWorkingAndOthersGoOn) {
    // The store starts with two valid tokens, the usual one and this second one, so that ending
    // one can be told apart from ending all. Calls that name no token use the usual one.
    Devstore store(signed_in_args({"--token", "qlt_second_device"}));
    ASSERT_EQ(call(store, "GET", "/api/launcher/me", nullptr, "qlt_second_device").status, 200);
    ASSERT_EQ(call(store, "POST", "/api/launcher/auth/logout", nullptr, "qlt_second_device").status, 200);

    EXPECT_EQ(call(store, "GET", "/api/launcher/me", nullptr, "qlt_second_device").status, 401);
    // A second logout is refused like any other call with a dead token; it is not quietly
    // accepted.
    EXPECT_EQ(call(store, "POST", "/api/launcher/auth/logout", nullptr, "qlt_second_device").status, 401);
    EXPECT_EQ(call(store, "GET", "/api/launcher/me").status, 200) << "the other device stays signed in";
    // Public calls still answer a stale token, without the user's own data.
    auto game = call(store, "GET", "/api/launcher/games/velvet-static", nullptr, "qlt_second_device");
    EXPECT_EQ(game.status, 200);
    EXPECT_EQ(game.data["wishlisted"], false);
    // The same game is on the sample user's wishlist, so the false above comes from the stale
    // token and not from the data.
    EXPECT_EQ(call(store, "GET", "/api/launcher/games/velvet-static").data["wishlisted"], true);
}

TEST(ApiCalls, UnknownGamesAnswer404WithAnError) {
    Devstore store(signed_in_args());
    // These calls carry the valid default token, so a 404 is about the address and not the
    // sign-in. Known games appear too: a game that exists still gives 404 for a build or a browser
    // version it does not have.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GET", "/api/launcher/games/no-such-game"},
        {"GET", "/api/launcher/games/no-such-game/manifest?platform=LINUX"},
        {"GET", "/api/launcher/games/iron-tide/manifest?platform=LINUX"},  // a game without a Linux build
        {"POST", "/api/launcher/games/no-such-game/session"},
        {"GET", "/play/no-such-game/"},
        {"GET", "/play/iron-tide/"},  // not a browser game
        {"GET", "/builds/00000000-0000-0000-0000-000000000000/x.zip"},
        {"GET", "/api/launcher/no-such-call"},
    };
    for (const auto& [method, path] : cases) {
        SCOPED_TRACE(method + " " + path);
        auto a = call(store, method, path);
        EXPECT_EQ(a.status, 404) << a.raw;
        // Pages under /play/ are opened by a browser, so only their status is checked and no JSON
        // error is asked for.
        if (!path.starts_with("/play/")) {
            EXPECT_TRUE(a.data.contains("error") && a.data["error"].is_string()) << a.raw;
        }
    }
    // The bodies are well formed and only the id is unknown. That must give 404, whereas a body of
    // the wrong shape gives 400 in the next test.
    const std::vector<std::pair<std::string, std::string>> by_id = {
        {"/api/launcher/wishlist", R"({"gameId": "gm_nothing", "on": true})"},
        {"/api/launcher/achievements/unlock", R"({"gameId": "gm_nothing", "achievement": "first-catch"})"},
        {"/api/launcher/playtime", R"({"gameId": "gm_nothing", "seconds": 5})"},
    };
    for (const auto& [path, body] : by_id) {
        SCOPED_TRACE(path);
        auto a = call_raw(store, "POST", path, body);
        EXPECT_EQ(a.status, 404) << a.raw;
        EXPECT_TRUE(a.data["error"].is_string());
    }
}

TEST(ApiCalls, MalformedOrMisshapenBodiesAnswer400AndTheServiceGoesOn) {
    Devstore store(signed_in_args());
    const std::string game = ember_id(store);
    // Three kinds of fault: text that is not JSON, JSON that is not an object, such as "null" or
    // "[]", and an object with a missing or unfit member. Seconds must be a whole number that is
    // not negative, so -1, 1.5 and the text "10" are all refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/api/launcher/auth/device", "{"},
        {"/api/launcher/auth/token", "{\"device_code\":"},
        {"/api/launcher/auth/token", "[]"},
        {"/api/launcher/presence", "{bad json}"},
        {"/api/launcher/presence", R"({"playingGameId": 5})"},
        {"/api/launcher/presence", "\"text\""},
        {"/api/launcher/wishlist", "[1,"},
        {"/api/launcher/wishlist", R"({"gameId": 5, "on": true})"},
        {"/api/launcher/wishlist", R"({"gameId": "$GAME", "on": "yes"})"},
        {"/api/launcher/friends", "nope"},
        {"/api/launcher/friends", R"({"action": "wave", "userId": "u_orbit"})"},
        {"/api/launcher/friends", R"({"action": "add"})"},
        {"/api/launcher/achievements/unlock", "{\"gameId\":"},
        {"/api/launcher/achievements/unlock", R"({"gameId": "$GAME", "achievement": 7})"},
        {"/api/launcher/playtime", "}"},
        {"/api/launcher/playtime", R"({"gameId": "$GAME", "seconds": -1})"},
        {"/api/launcher/playtime", R"({"gameId": "$GAME", "seconds": "10"})"},
        {"/api/launcher/playtime", R"({"gameId": "$GAME", "seconds": 1.5})"},
        {"/api/launcher/playtime", "null"},
        {"/api/launcher/notifications", "{\"\xff\": 1"},
    };
    for (const auto& [path, body] : cases) {
        SCOPED_TRACE(path + " " + body);
        // The real game id is filled in, so that the other member is the only fault and an unknown
        // game cannot answer first with 404.
        auto a = call_raw(store, "POST", path, with_game(body, game));
        EXPECT_EQ(a.status, 400) << a.raw;
        EXPECT_TRUE(a.data.contains("error") && a.data["error"].is_string()) << a.raw;
    }
    // A plain call at the end shows that none of the bad bodies stopped the service.
    EXPECT_EQ(call(store, "GET", "/api/launcher/home").status, 200);
}

TEST(ApiCalls, BodiesNestedBeyondTheBoundAreMalformedAndTheServiceGoesOn) {
    Devstore store(signed_in_args());
    for (const auto& c : quilmor::test::depth_cases) {
        // The object around the arrays is a level of its own, so one level fewer is asked for: a
        // depth of 3 is the object and two arrays. Within the bound the answer is 200, which also
        // shows that an unknown member is ignored.
        auto a = call_raw(store, "POST", "/api/launcher/presence",
                          R"({"playingGameId": null, "later": )" + quilmor::test::nested_arrays(c.depth - 1) + "}");
        EXPECT_EQ(a.status, c.within ? 200 : 400) << c.depth << " " << a.raw;
        if (!c.within) {
            EXPECT_EQ(a.data["error"], "Malformed JSON body") << c.depth;
        }
    }
    EXPECT_EQ(call(store, "GET", "/api/launcher/home").status, 200);
}

TEST(ApiCalls, TextThatIsNotUtf8NeverBreaksAnAnswer) {
    Devstore store(signed_in_args());
    // %FF and %FE never occur in UTF-8, and %C3 begins a two-byte character whose second byte is
    // missing.
    for (const char* path :
         {"/api/launcher/users?q=%FF%FEab", "/api/launcher/catalog?q=%FF&genre=%C3", "/device?code=%FF"}) {
        SCOPED_TRACE(path);
        auto a = call(store, "GET", path);
        // Refusing the text or answering without it are both fine; only a server error is not.
        EXPECT_LT(a.status, 500) << a.raw;
        if (std::string(path).starts_with("/api/")) {
            // An answer that repeated the bad bytes would not parse as JSON and would leave a
            // discarded value here.
            EXPECT_FALSE(a.data.is_discarded()) << a.raw;
        }
    }
    // The first body holds a raw byte that is not UTF-8. The second is plain ASCII, but its escape
    // names half of a surrogate pair, which stands for no character. No token is sent, as this
    // call begins a sign-in.
    for (const char* body : {"{\"name\": \"bad \xff name\"}", "{\"name\": \"\\udc80\"}"}) {
        auto a = call_raw(store, "POST", "/api/launcher/auth/device", body, std::nullopt);
        EXPECT_EQ(a.status, 400) << a.raw;
    }
}

}  // namespace
