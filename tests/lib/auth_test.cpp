/*
 * Runs the sign-in commands of a whole app against a local HTTP server and checks both sides: the
 * text the command answers and the requests the server saw. A test first puts an answer in for a
 * path, then calls the command, then looks at the store, the files or the recorded requests. The
 * server address comes from QUILMOR_API, and tests change it midway to make the service
 * unreachable for the calls that follow. Reloading the app shows what outlives a run.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "lib/auth.hpp"
#include "support/recording_server.hpp"
#include "support/sandbox.hpp"
#include "support/test_app.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using lib::Json;

namespace {

// The app (a TestApp) keeps the token key in a key file in its sandbox,
// never in the user's keyring.
class SignIn : public ::testing::Test {
  protected:
    // The environment is complete before the app is made, so the app never sees the real host name
    // or service address. The server is a member and already has its address here.
    SignIn() {
        env.set("QUILMOR_NO_BROWSER", "1");
        env.set("HOSTNAME", "DESK-7");
        env.set("QUILMOR_API", server.base_url());
        t = std::make_unique<test::TestApp>();
    }

    // Answers each path with what the test put in `answers` (status, body).
    void answer(const std::string& path, int status, const std::string& body) {
        std::lock_guard guard(lock);
        // A second answer for the same path replaces the first, which lets a table of cases reuse
        // one path.
        answers[path] = {status, body};
    }

    // The server's handler uses this lock and the answers, so both are declared before the server:
    // they are built earlier and destroyed later. The app comes last and so goes first, while its
    // server and environment still stand.
    std::mutex lock;
    std::map<std::string, std::pair<int, std::string>> answers;
    test::RecordingServer server{[this](const test::SeenRequest& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        auto it = answers.find(req.path);
        // A path with no answer gets a 404 with a JSON body, so a command that strays still
        // receives something it can decode.
        if (it == answers.end()) {
            test::reply_json(res, 404, R"({"error":"not here"})");
        } else {
            test::reply_json(res, it->second.first, it->second.second);
        }
    }};
    test::EnvGuard env;
    std::unique_ptr<test::TestApp> t;
};

std::string host_of_this_machine() {
    // gethostname may leave a cut-off name without its end mark. The buffer starts as zeros and
    // its last byte is kept out of the call, so the text is always ended.
    char buf[256] = {0};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

}  // namespace

// HOSTNAME is asked first, then COMPUTERNAME, then the system. A variable that is set but empty
// ends the search: with HOSTNAME "" and COMPUTERNAME "OTHER" the name has no host part. The
// system's own host name counts only when both are unset.
TEST_F(SignIn, DeviceNameNamesThePlatformAndTheHost) {
    const struct {
        std::optional<std::string> hostname;
        std::optional<std::string> computername;
        std::string expected;
    } cases[] = {
        {"DESK-7", "OTHER", "Quilmor app · linux · DESK-7"},
        {"", "OTHER", "Quilmor app · linux"},
        {std::nullopt, "BOX", "Quilmor app · linux · BOX"},
        {std::nullopt, "", "Quilmor app · linux"},
        {std::nullopt, std::nullopt,
         host_of_this_machine().empty() ? "Quilmor app · linux" : "Quilmor app · linux · " + host_of_this_machine()},
    };
    for (const auto& c : cases) {
        c.hostname ? env.set("HOSTNAME", *c.hostname) : env.unset("HOSTNAME");
        c.computername ? env.set("COMPUTERNAME", *c.computername) : env.unset("COMPUTERNAME");
        EXPECT_EQ(lib::device_name(), c.expected);
    }
}

TEST_F(SignIn, StartSendsTheDeviceNameWithoutTokenAndReturnsTheAnswerUnchanged) {
    // A token is in the store on purpose: the request must go out without it even so.
    t->store->set_token(std::string("qlt_earlier"));
    const std::string body =
        R"({"user_code":"ABCD-EFGH","device_code":"dc-1","verification_uri_complete":"https://store.example/activate?code=ABCD-EFGH","interval":5,"expires_in":600})";
    answer("/api/launcher/auth/device", 200, body);
    const auto r = t->call("auth_start");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, Json::parse(body).dump());

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"name":"Quilmor app · linux · DESK-7"})");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_FALSE(seen[0].has("authorization"));
    // The answer holds a web address, but the fixture has set QUILMOR_NO_BROWSER.
    EXPECT_TRUE(t->opener.opened().empty());
}

TEST_F(SignIn, StartOpensOnlyAWebAddressAndOnlyWithoutNoBrowser) {
    const struct {
        bool no_browser_set;
        // This is raw JSON, quotes included, so that a case can also give a number in place of a
        // string.
        const char* uri_json;
        bool opened;
    } cases[] = {
        {false, R"("https://store.example/activate?code=X")", true},
        {false, R"("http://127.0.0.1:9/activate")", true},
        {true, R"("https://store.example/activate?code=X")", false},
        {false, "42", false},
        {false, R"("file:///etc/passwd")", false},
        {false, R"x("javascript:alert(1)")x", false},
    };
    for (const auto& c : cases) {
        // Being set is what counts, not the value: an empty QUILMOR_NO_BROWSER still keeps the
        // browser shut.
        c.no_browser_set ? env.set("QUILMOR_NO_BROWSER", "") : env.unset("QUILMOR_NO_BROWSER");
        answer("/api/launcher/auth/device", 200, std::string(R"({"verification_uri_complete":)") + c.uri_json + "}");
        // The opener's list grows over the cases, so each one is measured against the count before
        // its call.
        const size_t before = t->opener.opened().size();
        // An address that is not opened is no failure; the command succeeds in every case.
        ASSERT_TRUE(t->call("auth_start").ok);
        const auto opened = t->opener.opened();
        EXPECT_EQ(opened.size(), before + (c.opened ? 1 : 0)) << c.uri_json << " no-browser " << c.no_browser_set;
        if (c.opened) {
            // Dumping the opened address as JSON puts its quotes back, to match the raw text of
            // the case.
            EXPECT_EQ(Json(opened.back()).dump(), c.uri_json);
        }
    }
}

// An error status does not fail the command as long as the body is JSON: the body is handed on. A
// body that is not JSON fails it even with status 200.
TEST_F(SignIn, StartFailuresAndErrorAnswers) {
    answer("/api/launcher/auth/device", 500, R"({"error":"maintenance"})");
    auto r = t->call("auth_start");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, R"({"error":"maintenance"})");

    answer("/api/launcher/auth/device", 200, "<html>");
    r = t->call("auth_start");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "error decoding response body");

    // A port nobody listens on and an empty base address give the same offline sentence.
    for (const std::string& base : {"http://127.0.0.1:" + std::to_string(test::closed_port()), std::string()}) {
        env.set("QUILMOR_API", base);
        r = t->call("auth_start");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, "You’re offline – connect to sign in.") << base;
    }
}

// The token is looked at before the status and the error: status 400 with both a token and
// "authorization_pending" is still "ok". It must be a string, so 5 gives "error", as does an error
// word without a mapping, such as "slow_down". A missing user becomes null.
TEST_F(SignIn, PollMapsTheAnswerAndStoresTheToken) {
    const struct {
        int status;
        const char* body;
        const char* result;
        const char* token;
    } cases[] = {
        {200, R"({"access_token":"qlt_new","user":{"displayName":"Ada"}})",
         R"({"status":"ok","user":{"displayName":"Ada"}})", "qlt_new"},
        {200, R"({"access_token":"qlt_bare"})", R"({"status":"ok","user":null})", "qlt_bare"},
        {400, R"({"access_token":"qlt_both","error":"authorization_pending"})", R"({"status":"ok","user":null})",
         "qlt_both"},
        {400, R"({"error":"authorization_pending"})", R"({"status":"pending"})", nullptr},
        {400, R"({"error":"access_denied"})", R"({"status":"denied"})", nullptr},
        {400, R"({"error":"expired_token"})", R"({"status":"expired"})", nullptr},
        {400, R"({"error":"slow_down"})", R"({"status":"error"})", nullptr},
        {400, R"({"error":42})", R"({"status":"error"})", nullptr},
        {200, R"({"access_token":5})", R"({"status":"error"})", nullptr},
        {200, "{}", R"({"status":"error"})", nullptr},
        {200, R"(["access_token"])", R"({"status":"error"})", nullptr},
    };
    for (const auto& c : cases) {
        // The token of the case before must go, or a case that stores none would still find one.
        t->store->set_token(std::nullopt);
        answer("/api/launcher/auth/token", c.status, c.body);
        const auto r = t->call("auth_poll", R"({"deviceCode":"dc-9"})");
        ASSERT_TRUE(r.ok) << c.body << ": " << r.text;
        EXPECT_EQ(r.text, c.result) << c.body;
        EXPECT_EQ(t->store->token(), c.token ? std::optional<std::string>(c.token) : std::nullopt) << c.body;
        EXPECT_EQ(t->call("auth_status").text, c.token ? "true" : "false");
    }
    const auto seen = server.seen().back();
    EXPECT_EQ(seen.path, "/api/launcher/auth/token");
    EXPECT_EQ(seen.body, R"({"device_code":"dc-9"})");
    EXPECT_FALSE(seen.has("authorization"));
}

TEST_F(SignIn, PollFailuresCarryTheHttpClientsText) {
    answer("/api/launcher/auth/token", 502, "Bad gateway");
    auto r = t->call("auth_poll", R"({"deviceCode":"dc"})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "error decoding response body");

    // Unlike auth_start, a poll that cannot connect hands on the client's own text, which names
    // the address.
    env.set("QUILMOR_API", "http://127.0.0.1:" + std::to_string(test::closed_port()));
    r = t->call("auth_poll", R"({"deviceCode":"dc"})");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find("127.0.0.1"), std::string::npos) << r.text;

    // The service is still unreachable here, yet the answer is about the argument, so arguments
    // are checked before any request.
    r = t->call("auth_poll", "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "invalid argument `deviceCode` for command `auth_poll`: missing required argument");
}

// The token is taken and sent like any other while the app runs, but it is not kept: after the
// reload the user is signed out.
TEST_F(SignIn, ATokenWithoutThePrefixServesThisRunOnly) {
    answer("/api/launcher/auth/token", 200, R"({"access_token":"odd-token"})");
    answer("/api/launcher/me", 200, R"({"displayName":"Ada"})");
    ASSERT_EQ(t->call("auth_poll", R"({"deviceCode":"dc"})").text, R"({"status":"ok","user":null})");
    EXPECT_EQ(t->call("auth_status").text, "true");
    EXPECT_EQ(t->call("api", R"({"method":"GET","path":"/api/launcher/me"})").text,
              R"({"status":200,"data":{"displayName":"Ada"},"offline":false})");
    EXPECT_EQ(server.seen().back().header("authorization"), "Bearer odd-token");
    t->reload();
    EXPECT_EQ(t->call("auth_status").text, "false");
}

TEST_F(SignIn, LogoutTellsTheServiceThenForgetsTokenAndCache) {
    // With an open umask, the 0700 checked at the end has to come from the code that makes the
    // folder.
    const test::OpenUmask umask;
    answer("/api/launcher/presence", 200, "{}");
    answer("/api/launcher/auth/logout", 200, "{}");
    t->store->set_token(std::string("qlt_leaving"));
    test::write_file(t->data_dir / "cache" / "u__api_launcher_me.json", R"({"who":"ada"})");
    // A folder inside the cache shows that clearing it goes all the way down.
    test::write_file(t->data_dir / "cache" / "sub" / "x.json", "1");

    const auto r = t->call("auth_logout");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "null");
    const auto seen = server.seen();
    // Both requests carry the token, so it may be forgotten only after the second. Presence goes
    // first, while the token has not yet been logged out.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/api/launcher/presence");
    EXPECT_EQ(seen[0].body, R"({"offline":true})");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer qlt_leaving");
    EXPECT_EQ(seen[1].path, "/api/launcher/auth/logout");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[1].header("authorization"), "Bearer qlt_leaving");

    EXPECT_EQ(t->call("auth_status").text, "false");
    EXPECT_FALSE(fs::exists(t->data_dir / "token"));
    EXPECT_TRUE(fs::is_directory(t->data_dir / "cache"));
    EXPECT_TRUE(fs::is_empty(t->data_dir / "cache"));
    // Made anew, it holds the next user's answers: theirs alone.
    EXPECT_EQ(static_cast<unsigned>(fs::status(t->data_dir / "cache").permissions()), 0700U);
}

// Signing out must not depend on the service. With nobody to tell, the token file and the cached
// answers go all the same, and the reload shows that the token does not come back.
TEST_F(SignIn, LogoutSucceedsLocallyWhileOffline) {
    t->store->set_token(std::string("qlt_leaving"));
    test::write_file(t->data_dir / "cache" / "u__api_launcher_me.json", R"({"who":"ada"})");
    env.set("QUILMOR_API", "http://127.0.0.1:" + std::to_string(test::closed_port()));
    const auto r = t->call("auth_logout");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(t->call("auth_status").text, "false");
    EXPECT_FALSE(fs::exists(t->data_dir / "token"));
    EXPECT_TRUE(fs::is_directory(t->data_dir / "cache"));
    EXPECT_TRUE(fs::is_empty(t->data_dir / "cache"));
    t->reload();
    EXPECT_EQ(t->call("auth_status").text, "false");
}

TEST_F(SignIn, ApiCommandPassesTheEnvelopeAndTakesNullBodyAsNone) {
    answer("/api/launcher/wishlist", 200, R"({"wishlisted":true})");
    auto r = t->call("api", R"({"method":"post","path":"/api/launcher/wishlist","body":{"slug":"x"}})");
    EXPECT_EQ(r.text, R"({"status":200,"data":{"wishlisted":true},"offline":false})");
    EXPECT_EQ(server.seen().back().body, R"({"slug":"x"})");
    // A null body is sent as no body at all, without a content type, rather than as the text
    // "null".
    r = t->call("api", R"({"method":"POST","path":"/api/launcher/wishlist","body":null})");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(server.seen().back().body, "");
    EXPECT_FALSE(server.seen().back().has("content-type"));

    // A path that climbs with ".." is refused inside the usual envelope, as status 400, so the
    // caller reads it like an answer from the service.
    r = t->call("api", R"({"method":"GET","path":"/api/launcher/../me"})");
    EXPECT_EQ(r.text, R"({"status":400,"data":{"error":"launcher API paths only"},"offline":false})");
    // The player window may call it too.
    EXPECT_TRUE(t->call("api", R"({"method":"GET","path":"/api/launcher/wishlist"})", "player").ok);
}
