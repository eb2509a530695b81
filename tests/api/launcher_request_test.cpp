/*
 * Runs launcher API calls against a local recording HTTP server and checks the envelope handed
 * back, the requests the server saw and the cache and token files left on disk. The fixture keeps
 * a store in a sandbox, and its tests pick a live server or a closed port through the variable
 * QUILMOR_API before they call. Cache keys start with u_ while a token is held and with a_ while
 * none is, so signing in or out midway changes which file is read and written. One test at plain
 * function level checks only how keys become file names.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "api/launcher.hpp"
#include "os/build_config.hpp"
#include "support/deep_json.hpp"
#include "support/recording_server.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using api::Json;

namespace {

// Gives each test its own sandbox, environment, store and HTTP options. GoogleTest builds a new
// fixture object per test, so a token, cache file or changed timeout does not carry over to the
// next one.
class LauncherRequest : public ::testing::Test {
  protected:
    LauncherRequest() {
        // The token key goes to a key file in the sandbox, never to the
        // user's own keyring or configuration.
        env.set("XDG_CONFIG_HOME", (box / "config").string());
        // With the bus address unset, D-Bus clients fall back to a socket named "bus" in
        // XDG_RUNTIME_DIR. That folder is therefore moved into the sandbox too; unsetting the
        // address alone would still let them find the user's session bus.
        env.unset("DBUS_SESSION_BUS_ADDRESS");
        env.set("XDG_RUNTIME_DIR", box.path().string());
        // Loaded only after the environment is set, so a key lookup made while loading already
        // sees the sandbox.
        store = store::Store::load(box / "data", box / "library");
        // Upper limits for a call that hangs. The timeout test lowers the total, and the size test
        // relies on these 5 s being longer than the 4 s it allows itself.
        options.connect_timeout = std::chrono::seconds(2);
        options.total_timeout = std::chrono::seconds(5);
    }

    // The address is read from the environment, so a test that starts a new server in each round
    // of a loop must call this again in each round.
    void use(const test::RecordingServer& server) { env.set("QUILMOR_API", server.base_url()); }
    // Nothing is expected to listen on the port, so calls end without an HTTP status and take the
    // offline path.
    void go_offline() { env.set("QUILMOR_API", "http://127.0.0.1:" + std::to_string(test::closed_port())); }
    // Goes through the store and so reaches the disk as well: the 401 test finds the file "token"
    // in the data folder after this.
    void sign_in() { store->set_token(std::string("qlt_secret-token")); }

    // Reads options at the time of the call, so a test can change a limit first. Leaving out the
    // body passes an empty optional, which means no body at all and not a JSON null.
    api::ApiResponse call(const std::string& method, const std::string& path, std::optional<Json> body = {}) {
        return api::launcher_request(*store, method, path, std::move(body), options);
    }
    // The key is the sign-in prefix followed by the path as called, for example
    // "a_/api/launcher/me" for a guest.
    fs::path cache(const std::string& key) const { return api::cache_file(box / "data", key); }
    // Comparing the dumped text checks the order of the members and the exact form of the values,
    // not just their equality.
    static std::string dump(const api::ApiResponse& r) { return r.to_json().dump(); }

    // Members are destroyed in reverse order: the store goes first, while the environment and the
    // sandbox folder it was loaded from still exist.
    test::Sandbox box;
    test::EnvGuard env;
    std::unique_ptr<store::Store> store;
    api::HttpOptions options;
};

}  // namespace

TEST_F(LauncherRequest, EnvelopeCarriesEveryStatusAndBodyAsIs) {
    // The body is parsed and written out again, so "[1, 2]" comes back as [1,2], and an empty or
    // non-JSON body becomes null without touching the status. In this table only the 200 answers
    // reach the cache; the 204 does not, although it is a success too.
    const struct {
        int status;
        const char* body;
        const char* expected;
        bool cached;
    } cases[] = {
        {200, R"({"name":"Ada","n":[1,2]})", R"({"status":200,"data":{"name":"Ada","n":[1,2]},"offline":false})", true},
        {200, "", R"({"status":200,"data":null,"offline":false})", true},
        {200, "<html>oops</html>", R"({"status":200,"data":null,"offline":false})", true},
        {500, R"({"error":"boom"})", R"({"status":500,"data":{"error":"boom"},"offline":false})", false},
        {404, "[1, 2]", R"({"status":404,"data":[1,2],"offline":false})", false},
        {204, "", R"({"status":204,"data":null,"offline":false})", false},
    };
    for (const auto& c : cases) {
        // The handler holds the case by reference, which works because the server is destroyed at
        // the end of each round, before the case goes away.
        test::RecordingServer server(
            [&](const test::SeenRequest&, httplib::Response& res) { test::reply_json(res, c.status, c.body); });
        use(server);
        const fs::path file = cache("a_/api/launcher/home");
        // Seeded before the call so that both outcomes show: a 200 must overwrite this text, even
        // with null, and a 500, 404 or 204 must leave it as it is.
        test::write_file(file, R"({"earlier":true})");
        const auto r = call("GET", "/api/launcher/home");
        EXPECT_EQ(dump(r), c.expected) << c.status << " " << c.body;
        const std::string expected_file = c.cached ? r.data.dump() : R"({"earlier":true})";
        EXPECT_EQ(test::read_file(file), expected_file) << c.status << " " << c.body;
    }
}

// Depth is a limit on parsing alone. An answer past it keeps its status of 200 and does not count
// as offline; only its data is lost.
TEST_F(LauncherRequest, AnswersNestedBeyondTheBoundAreReadAsNotJson) {
    for (const auto& c : test::depth_cases) {
        const std::string body = test::object_nested("me", c.depth);
        test::RecordingServer server(
            [&](const test::SeenRequest&, httplib::Response& res) { test::reply_json(res, 200, body); });
        use(server);
        const auto r = call("GET", "/api/launcher/me");
        EXPECT_EQ(r.status, 200) << c.depth;
        EXPECT_FALSE(r.offline) << c.depth;
        if (c.within) {
            // Works as a text comparison because object_nested gives the same compact form that
            // dump() writes.
            EXPECT_EQ(r.data.dump(), body) << c.depth;
        } else {
            EXPECT_TRUE(r.data.is_null()) << c.depth;
        }
        // The cache holds what was read, so an offline start reads it again.
        EXPECT_EQ(test::read_file(cache("a_/api/launcher/me")), c.within ? body : "null") << c.depth;
    }
}

TEST_F(LauncherRequest, PathsOutsideTheLauncherApiAreRefusedWithoutAnyRequest) {
    test::RecordingServer server(
        [](const test::SeenRequest&, httplib::Response& res) { test::reply_json(res, 200, "{}"); });
    use(server);
    // Signed in on purpose, so the refusal is checked in the state where a request would carry the
    // token.
    sign_in();
    // The groups are a wrong prefix or letter case, dot segments plain and percent-encoded,
    // backslashes plain and encoded, and encoded slashes in the path. A plain backslash is refused
    // even in the query, as "me?q=\" shows.
    const char* refused[] = {
        "",
        "/api/launcher",
        "/API/launcher/me",
        "/api/Launcher/me",
        "api/launcher/me",
        "/api/launcherme",
        "//api/launcher/me",
        "/api/launcher/../me",
        "/api/launcher/./me",
        "/api/launcher/games/..",
        "/api/launcher/games/.",
        "/api/launcher/%2e%2e/me",
        "/api/launcher/%2E%2E/me",
        "/api/launcher/.%2e/me",
        "/api/launcher/%2e/me",
        "/api/launcher/a\\..\\me",
        "/api/launcher/me?q=\\",
        "/api/launcher/..%5cme",
        "/api/launcher/..%2fadmin",
        "/api/launcher/..%2Fadmin",
        "/api/launcher/%2e%2e%2fadmin",
        "/api/launcher/x/..%2f..%2fadmin",
        "/api/launcher/games%2f..%2f..%2fadmin?q=1",
        "/api/launcher/a%5Cb",
    };
    for (const char* path : refused) {
        const auto r = call("GET", path);
        EXPECT_EQ(dump(r), R"({"status":400,"data":{"error":"launcher API paths only"},"offline":false})") << path;
    }
    // Checked before the accepted paths run, because they go to the same server and raise the
    // count.
    EXPECT_EQ(server.count(), 0u);

    // Near misses that must pass. Dots count only when a whole segment is "." or "..", so "a..b",
    // ".hidden" and three encoded dots are ordinary names. "%252f" decodes once to the text "%2f"
    // and not to a slash.
    const char* sent[] = {
        "/api/launcher/",
        "/api/launcher/games?q=..",
        "/api/launcher/games/a..b",
        "/api/launcher/games/.hidden",
        "/api/launcher/games/%2e%2e%2e",
        // After the query an encoded slash is data, as dots are.
        "/api/launcher/games?q=..%2fadmin",
        "/api/launcher/games/%252fadmin",
    };
    for (const char* path : sent) EXPECT_EQ(call("GET", path).status, 200) << path;
    const auto seen = server.seen();
    // Stops the test on a wrong count, since the loop below uses the same index for both lists.
    ASSERT_EQ(seen.size(), std::size(sent));
    // The server must see the path and query byte for byte as given, with no decoding or
    // normalising on the way.
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].path, sent[i]);
}

TEST_F(LauncherRequest, MethodIsUpperCasedAndOnlyGetIsCached) {
    // An empty method or one that is not a valid HTTP token falls back to GET, and is then cached
    // like any other GET.
    const struct {
        const char* given;
        const char* sent;
    } cases[] = {
        {"get", "GET"}, {"delete", "DELETE"}, {"", "GET"}, {"not a token", "GET"}, {"PoSt", "POST"}, {"patch", "PATCH"},
    };
    for (const auto& c : cases) {
        test::RecordingServer server(
            [](const test::SeenRequest&, httplib::Response& res) { test::reply_json(res, 200, R"({"ok":1})"); });
        use(server);
        // Emptied in each round, because every case calls the same path and a file left by an
        // earlier GET would look like one written by this call.
        fs::remove_all(box / "data" / "cache");
        fs::create_directories(box / "data" / "cache");
        EXPECT_EQ(call(c.given, "/api/launcher/library").status, 200) << c.given;
        ASSERT_EQ(server.count(), 1u);
        EXPECT_EQ(server.seen()[0].method, c.sent);
        EXPECT_EQ(fs::exists(cache("a_/api/launcher/library")), std::string(c.sent) == "GET") << c.given;
    }
}

TEST_F(LauncherRequest, SendsTheTokenAndAJsonBodyWithNoOtherHeadersOfItsOwn) {
    test::RecordingServer server(
        [](const test::SeenRequest&, httplib::Response& res) { test::reply_json(res, 200, "{}"); });
    use(server);
    // Made before signing in, to show that a guest's request has no authorization header. The
    // order of the three calls fixes the indexes used below.
    call("GET", "/api/launcher/home");
    sign_in();
    Json body = Json::object();
    body["gameId"] = "g-1";
    body["seconds"] = 90;
    call("POST", "/api/launcher/playtime", body);
    call("POST", "/api/launcher/auth/logout");

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].has("authorization"));
    EXPECT_FALSE(seen[0].has("content-type"));
    EXPECT_EQ(seen[0].header("user-agent"), "QuilmorLauncher/" + std::string(quilmor::config::version));

    EXPECT_EQ(seen[1].header("authorization"), "Bearer qlt_secret-token");
    EXPECT_EQ(seen[1].header("content-type"), "application/json");
    EXPECT_EQ(seen[1].body, R"({"gameId":"g-1","seconds":90})");

    // A POST without a body says so with a zero length; it is not a form.
    EXPECT_EQ(seen[2].header("authorization"), "Bearer qlt_secret-token");
    EXPECT_EQ(seen[2].header("content-length"), "0");
    EXPECT_FALSE(seen[2].has("content-type"));
    EXPECT_EQ(seen[2].body, "");
}

TEST_F(LauncherRequest, OfflineGetsAnswerFromTheCacheOfTheSameSignInStateOnly) {
    // Answers by whether a token came along, so the content of a cache file tells which sign-in
    // state wrote it.
    test::RecordingServer server([](const test::SeenRequest& req, httplib::Response& res) {
        const bool user = req.has("authorization");
        test::reply_json(res, 200, user ? R"({"who":"ada"})" : R"({"who":"guest"})");
    });
    use(server);
    EXPECT_EQ(call("GET", "/api/launcher/me").data, Json::parse(R"({"who":"guest"})"));
    sign_in();
    EXPECT_EQ(call("GET", "/api/launcher/me").data, Json::parse(R"({"who":"ada"})"));
    // The names are spelt out here instead of built with cache(), which pins the files on disk:
    // "u_/api/launcher/me" becomes "u__api_launcher_me.json".
    EXPECT_EQ(test::read_file(box / "data" / "cache" / "u__api_launcher_me.json"), R"({"who":"ada"})");
    EXPECT_EQ(test::read_file(box / "data" / "cache" / "a__api_launcher_me.json"), R"({"who":"guest"})");

    go_offline();
    EXPECT_EQ(dump(call("GET", "/api/launcher/me")), R"({"status":200,"data":{"who":"ada"},"offline":true})");
    // The method is upper-cased before the cache is considered, so "get" is served from it as
    // well.
    EXPECT_EQ(dump(call("get", "/api/launcher/me")), R"({"status":200,"data":{"who":"ada"},"offline":true})");
    // Never the cached answer for a call that changes something.
    EXPECT_EQ(dump(call("POST", "/api/launcher/me")), R"({"status":0,"data":{"error":"offline"},"offline":true})");
    // This path was never fetched, so there is nothing to fall back on and the status is 0.
    EXPECT_EQ(dump(call("GET", "/api/launcher/friends")), R"({"status":0,"data":{"error":"offline"},"offline":true})");

    // Signing out switches the key back to a_, so the guest's answer from before the sign-in is
    // served and not the user's.
    store->set_token(std::nullopt);
    EXPECT_EQ(dump(call("GET", "/api/launcher/me")), R"({"status":200,"data":{"who":"guest"},"offline":true})");
    // With the guest's file gone the call must fail as offline; it may not borrow the answer
    // stored for the signed-in user.
    fs::remove(box / "data" / "cache" / "a__api_launcher_me.json");
    EXPECT_EQ(dump(call("GET", "/api/launcher/me")), R"({"status":0,"data":{"error":"offline"},"offline":true})");
    // A cache file that does not parse counts as no cache file.
    test::write_file(box / "data" / "cache" / "a__api_launcher_me.json", R"({"torn":)");
    EXPECT_EQ(dump(call("GET", "/api/launcher/me")), R"({"status":0,"data":{"error":"offline"},"offline":true})");
}

// A cached null is a real answer: offline it gives status 200 with null data, unlike a missing
// file, which gives status 0 and an error.
TEST_F(LauncherRequest, AnEmptyBodyIsCachedAsNullAndServedOfflineAsNull) {
    test::RecordingServer server([](const test::SeenRequest&, httplib::Response& res) { res.status = 200; });
    use(server);
    EXPECT_EQ(dump(call("GET", "/api/launcher/notifications")), R"({"status":200,"data":null,"offline":false})");
    EXPECT_EQ(test::read_file(cache("a_/api/launcher/notifications")), "null");
    go_offline();
    EXPECT_EQ(dump(call("GET", "/api/launcher/notifications")), R"({"status":200,"data":null,"offline":true})");
}

TEST_F(LauncherRequest, A401ToTheTokenSignsOutExceptOnTheLogoutPath) {
    test::RecordingServer server([](const test::SeenRequest&, httplib::Response& res) {
        test::reply_json(res, 401, R"({"error":"unauthorized"})");
    });
    use(server);
    sign_in();
    // Makes sure there is a file to lose; without it the later check that the file is gone would
    // prove nothing.
    ASSERT_TRUE(fs::exists(box / "data" / "token"));

    // A 401 to the logout call itself leaves the token in memory and on disk.
    EXPECT_EQ(dump(call("POST", "/api/launcher/auth/logout")),
              R"({"status":401,"data":{"error":"unauthorized"},"offline":false})");
    EXPECT_TRUE(store->token());
    EXPECT_TRUE(fs::exists(box / "data" / "token"));

    EXPECT_EQ(dump(call("GET", "/api/launcher/me")),
              R"({"status":401,"data":{"error":"unauthorized"},"offline":false})");
    EXPECT_FALSE(store->token());
    EXPECT_FALSE(fs::exists(box / "data" / "token"));
    // A second store loaded from the same folders stands for the next start, which must find the
    // user signed out too.
    EXPECT_FALSE(store::Store::load(box / "data", box / "library")->token());

    // Signed out, a 401 changes nothing and the next call goes without a token.
    EXPECT_EQ(call("GET", "/api/launcher/me").status, 401);
    EXPECT_FALSE(server.seen().back().has("authorization"));
}

TEST_F(LauncherRequest, RedirectsAreReturnedNotFollowed) {
    // Every path but the first would answer 200, so a followed redirect would show both in the
    // status and in the request count.
    test::RecordingServer server([](const test::SeenRequest& req, httplib::Response& res) {
        if (req.path == "/api/launcher/home") {
            res.status = 302;
            res.set_header("Location", "/api/launcher/elsewhere");
        } else {
            test::reply_json(res, 200, R"({"followed":true})");
        }
    });
    use(server);
    sign_in();
    EXPECT_EQ(call("GET", "/api/launcher/home").status, 302);
    EXPECT_EQ(server.count(), 1u);
}

TEST_F(LauncherRequest, TimeoutBeforeTheHeadersIsOfflineAndDuringTheBodyGivesNull) {
    using namespace std::chrono_literals;
    // Well below the server's 800 ms pauses, so each call here runs into its own limit first.
    options.total_timeout = 300ms;
    test::RecordingServer server([](const test::SeenRequest& req, httplib::Response& res) {
        if (req.path == "/api/launcher/slow-start") {
            std::this_thread::sleep_for(800ms);
            test::reply_json(res, 200, "{}");
            return;
        }
        // Sends the headers and the first 8 bytes, {"half":, at once and then stalls. The client
        // has a status by then, so the call is not offline, but the unfinished body gives null.
        res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("{\"half\":", 8);
                return true;
            }
            std::this_thread::sleep_for(800ms);
            sink.done();
            return true;
        });
    });
    use(server);
    // Written by hand, as this path never answers in time to fill the cache itself.
    test::write_file(cache("a_/api/launcher/slow-start"), R"({"old":1})");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dump(call("GET", "/api/launcher/slow-start")), R"({"status":200,"data":{"old":1},"offline":true})");
    EXPECT_EQ(dump(call("POST", "/api/launcher/slow-start")),
              R"({"status":0,"data":{"error":"offline"},"offline":true})");
    EXPECT_EQ(dump(call("GET", "/api/launcher/slow-body")), R"({"status":200,"data":null,"offline":false})");
    // Three calls of about 300 ms each come to roughly 0.9 s. Waiting out the server's pause each
    // time would take 2.4 s and fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(CacheFile, NamesFollowTheKeyWithEveryOtherCharacterReplaced) {
    // Replacement goes by character and not by byte: the two bytes of "é" and the four of the
    // emoji each become one underscore. The last case shows the cut at 150 characters before
    // ".json": 16 of prefix and path, then 134 of the 200 x's.
    const struct {
        std::string key;
        std::string name;
    } cases[] = {
        {"u_/api/launcher/me", "u__api_launcher_me.json"},
        {"a_/api/launcher/games?sort=new", "a__api_launcher_games_sort_new.json"},
        {"a_/api/launcher/catalog?q=caf\xC3\xA9&x=\xF0\x9F\x8E\xAE", "a__api_launcher_catalog_q_caf__x__.json"},
        {"a_/api/launcher/" + std::string(200, 'x'), "a__api_launcher_" + std::string(134, 'x') + ".json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api::cache_file("/data", c.key), fs::path("/data") / "cache" / c.name) << c.key;
    }
}

// An answer past the bound is neither read on, parsed nor cached, whether it
// says its length or never ends; one at the bound is read as usual.
TEST_F(LauncherRequest, AnAnswerLargerThanTheBoundIsRefusedAndNothingIsCached) {
    using namespace std::chrono_literals;
    EXPECT_EQ(api::default_http_options().max_body_bytes, api::max_answer_bytes);
    // Set by hand because the fixture's options are default-constructed and do not come from
    // default_http_options().
    options.max_body_bytes = api::max_answer_bytes;
    // The two quotes count towards the size: max - 2 letters make a body of exactly the bound, and
    // max - 1 letters one byte more.
    const std::string at_bound = "\"" + std::string(api::max_answer_bytes - 2, 'x') + "\"";
    const std::string over = "\"" + std::string(api::max_answer_bytes - 1, 'x') + "\"";
    test::RecordingServer server([&](const test::SeenRequest& req, httplib::Response& res) {
        if (req.path == "/api/launcher/at-bound") return test::reply_json(res, 200, at_bound);
        if (req.path == "/api/launcher/over") return test::reply_json(res, 200, over);
        // No length, no end.
        res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
            static const std::string block(64 * 1024, ' ');
            // write() gives false once the client has hung up, and returning that ends the stream;
            // otherwise it would have no end.
            return sink.write(block.data(), block.size());
        });
    });
    use(server);
    const auto fits = call("GET", "/api/launcher/at-bound");
    EXPECT_EQ(fits.status, 200);
    // The parsed text is two bytes shorter than the body, as the quotes are gone.
    EXPECT_EQ(fits.data.get<std::string>().size(), api::max_answer_bytes - 2);
    EXPECT_TRUE(fs::exists(cache("a_/api/launcher/at-bound")));

    const auto start = std::chrono::steady_clock::now();
    for (const char* path : {"/api/launcher/over", "/api/launcher/endless"}) {
        const auto r = call("GET", path);
        // The server said 200; the 502 is the client's own, so the caller can tell a refused
        // answer from an offline one.
        EXPECT_EQ(r.status, 502) << path;
        EXPECT_EQ(r.data.dump(), Json({{"error", std::string(api::too_large_text)}}).dump()) << path;
        EXPECT_FALSE(r.offline) << path;
        EXPECT_FALSE(fs::exists(cache(std::string("a_") + path))) << path;
    }
    // Stopped at the bound, long before the 5 s the whole call may take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(LauncherRequest, AnUnchangedAnswerLeavesItsCacheFileAsItWasAndAChangedOneReplacesIt) {
    int unread = 0;
    // Holds the counter by reference, so changing it between calls changes the next answer.
    test::RecordingServer server([&unread](const test::SeenRequest&, httplib::Response& res) {
        test::reply_json(res, 200, R"({"unread":)" + std::to_string(unread) + "}");
    });
    use(server);
    sign_in();
    // Gives 0 when the file cannot be read by stat, which is why the first inode is checked
    // against 0 before it is compared.
    const auto inode = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    ASSERT_EQ(call("GET", "/api/launcher/me").status, 200);
    const fs::path file = cache("u_/api/launcher/me");
    const ino_t first = inode(file);
    ASSERT_NE(first, ino_t{0});
    ASSERT_EQ(call("GET", "/api/launcher/me").status, 200);
    // The same inode shows that no new file was put in place for an equal answer.
    EXPECT_EQ(inode(file), first);
    unread = 3;
    ASSERT_EQ(call("GET", "/api/launcher/me").status, 200);
    // Writing into the existing file would keep its inode, so a different one shows that the file
    // was replaced as a whole.
    EXPECT_NE(inode(file), first);
    go_offline();
    EXPECT_EQ(call("GET", "/api/launcher/me").data, Json::parse(R"({"unread":3})"));
}
