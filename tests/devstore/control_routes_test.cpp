// The control routes that make things happen in the store while a launcher
// runs: a friend request, any notification, another person's presence, a
// newer build. Each is checked through the launcher's own calls, the ones the
// launcher polls, and the control routes must turn away clients on other hosts.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "devstore_fixture.hpp"

using namespace devstore_test;

namespace {

ApiAnswer control(const Devstore& store, const std::string& route, const Json& body) {
    return call(store, "POST", "/dev/" + route, body, std::nullopt);
}

// Fetches anew on each call, so a check after a control request sees the current state and not an
// earlier copy.
Json friends_of(const Devstore& store) { return call(store, "GET", "/api/launcher/friends").data; }

// Keeps the order of the list, so comparing the result with a vector checks the order as well as
// the members.
std::vector<std::string> ids(const Json& users) {
    std::vector<std::string> out;
    for (const auto& u : users) out.push_back(u["id"]);
    return out;
}

// Reports a missing friend as a test failure and returns an empty object. Members read from it are
// null, so the caller's comparisons fail too instead of crashing.
Json friend_entry(const Devstore& store, const std::string& id) {
    const Json all = friends_of(store);
    for (const auto& f : all["friends"])
        if (f["id"] == id) return f;
    ADD_FAILURE() << id << " is not among the friends";
    return Json::object();
}

TEST(ControlRoutes, AFriendRequestArrivesAsARequestAndAnUnreadNotification) {
    Devstore store(signed_in_args());
    // The sample data may already hold unread notifications, so the later check counts from this
    // baseline.
    const int unread_before = call(store, "GET", "/api/launcher/me").data["unread"];

    // Named by user name; the answer and the launcher's calls speak of the id.
    auto sent = control(store, "friend-request", {{"from", "quillon"}});
    ASSERT_EQ(sent.status, 200) << sent.raw;

    // u_wren asked in the sample data, and the new request is added after that one.
    EXPECT_EQ(ids(friends_of(store)["incoming"]), (std::vector<std::string>{"u_wren", "u_quill"}));
    auto notes = call(store, "GET", "/api/launcher/notifications").data["notifications"];
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0]["type"], "FRIEND_REQUEST") << "newest first";
    EXPECT_EQ(notes[0]["read"], false);
    EXPECT_EQ(notes[0]["actor"]["displayName"], "Quill Adeyemi");
    EXPECT_EQ(notes[0]["id"], sent.data["notification"]["id"]);
    // The presence heartbeat also carries the unread count, so a launcher that only sends
    // heartbeats still learns of the new notification.
    EXPECT_EQ(call(store, "POST", "/api/launcher/presence", {{"playingGameId", nullptr}}).data["unread"],
              unread_before + 1);

    // It is a real request: the launcher can accept it.
    auto accepted = call(store, "POST", "/api/launcher/friends", {{"action", "accept"}, {"userId", "u_quill"}});
    EXPECT_EQ(accepted.status, 200) << accepted.raw;
    EXPECT_EQ(accepted.data["relation"], "friends");
}

TEST(ControlRoutes, AFriendRequestThatCannotBeIsRefusedAndChangesNothing) {
    Devstore store(signed_in_args());
    // The sample data is prepared with a block here, so that the "orbit" case below has something
    // to run into.
    ASSERT_EQ(call(store, "POST", "/api/launcher/friends", {{"action", "block"}, {"userId", "u_orbit"}}).status, 200);
    const auto notes_before = call(store, "GET", "/api/launcher/notifications").data["notifications"].size();
    struct Case {
        Json body;
        int status;
    };
    // In each line the outer braces make the Case, the next the JSON object and the innermost a
    // key with its value. A request that conflicts with an existing relation gets 409, an unknown
    // person 404, and a malformed or pointless request 400.
    const std::vector<Case> cases = {
        {{{"from", "pixelfox"}}, 409},  // already a friend
        {{{"from", "u_wren"}}, 409},    // already asked
        {{{"from", "kestrel"}}, 409},   // the sample user asked them
        {{{"from", "orbit"}}, 409},     // blocked
        {{{"from", "nova"}}, 400},      // the sample user
        {{{"from", "nobody"}}, 404},    // unknown
        {{{"from", 7}}, 400},           // not a text
        {Json::object(), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        auto a = control(store, "friend-request", c.body);
        EXPECT_EQ(a.status, c.status) << a.raw;
        EXPECT_TRUE(a.data.contains("error")) << a.raw;
    }
    // Checked once after all the cases: had one of the refused requests been stored, it would
    // appear in this list or in the count below.
    EXPECT_EQ(ids(friends_of(store)["incoming"]), (std::vector<std::string>{"u_wren"}));
    EXPECT_EQ(call(store, "GET", "/api/launcher/notifications").data["notifications"].size(), notes_before);
    // The JSON text is cut off in the middle. A Json value cannot express that, so the raw text is
    // sent.
    EXPECT_EQ(call_raw(store, "POST", "/dev/friend-request", "{\"from\":", std::nullopt).status, 400);
}

TEST(ControlRoutes, NotificationsOfAnyTypeArriveAsTheLauncherReadsThem) {
    Devstore store(signed_in_args());
    const int unread_before = call(store, "GET", "/api/launcher/me").data["unread"];
    struct Case {
        Json body;
        Json expected;  // members the newest notification must have
    };
    // Each case pairs what is sent with what the launcher must read back. The service fills in the
    // details: the key "first-catch" comes back as the name "First spark" with its points, and a
    // user name as a person.
    const std::vector<Case> cases = {
        {{{"type", "ACHIEVEMENT"}, {"game", "ember-drift"}, {"achievement", "first-catch"}},
         {{"type", "ACHIEVEMENT"},
          {"read", false},
          {"data", {{"name", "First spark"}, {"game", "Ember Drift"}, {"points", 10}}}}},
        {{{"type", "FRIEND_ACCEPTED"}, {"actor", "sable"}},
         {{"type", "FRIEND_ACCEPTED"}, {"actor", {{"displayName", "Sable Ortiz"}}}}},
        {{{"type", "GIFT"}, {"actor", "u_juniper"}}, {{"type", "GIFT"}, {"actor", {{"username", "juniper"}}}}},
        {{{"type", "ACHIEVEMENT"}, {"game", "star-garden"}, {"achievement", "first-bloom"}, {"read", true}},
         {{"type", "ACHIEVEMENT"}, {"read", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        auto a = control(store, "notification", c.body);
        ASSERT_EQ(a.status, 200) << a.raw;
        // The newest comes first, so index 0 must be the notification just posted. The id
        // comparison below confirms it.
        auto newest = call(store, "GET", "/api/launcher/notifications").data["notifications"][0];
        EXPECT_EQ(newest["id"], a.data["notification"]["id"]);
        // Every expected member, compared as far as it is given.
        auto flat_expected = c.expected.flatten();
        // Flattening turns nested members into pointer keys, such as "/actor/displayName". Members
        // that are not expected are ignored, and an expected one that is missing reads as null and
        // fails the comparison.
        auto flat_newest = newest.flatten();
        for (const auto& [pointer, value] : flat_expected.items())
            EXPECT_EQ(flat_newest.value(pointer, Json()), value) << pointer;
    }
    // Four were sent and one of them was already marked as read, which leaves three.
    EXPECT_EQ(call(store, "GET", "/api/launcher/me").data["unread"], unread_before + 3) << "the read one adds none";
    // Only a notification: the friends and achievements stay as they were.
    EXPECT_EQ(ids(friends_of(store)["friends"]).size(), 4u);
}

TEST(ControlRoutes, ANotificationWithoutWhatItsToastNeedsIsRefused) {
    Devstore store(signed_in_args());
    const auto before = call(store, "GET", "/api/launcher/notifications").data["notifications"].size();
    struct Case {
        Json body;
        int status;
    };
    // A member that is missing, empty or of the wrong type gives 400. A well-formed name that
    // matches nothing gives 404, be it a game, an achievement or a person.
    const std::vector<Case> cases = {
        {Json::object(), 400},
        {{{"type", ""}}, 400},
        {{{"type", "ACHIEVEMENT"}, {"game", "ember-drift"}}, 400},
        {{{"type", "ACHIEVEMENT"}, {"game", "ember-drift"}, {"achievement", "no-such"}}, 404},
        {{{"type", "ACHIEVEMENT"}, {"game", "no-such-game"}, {"achievement", "first-catch"}}, 404},
        {{{"type", "FRIEND_REQUEST"}}, 400},
        {{{"type", "FRIEND_ACCEPTED"}, {"actor", "nobody"}}, 404},
        {{{"type", "GIFT"}, {"read", "yes"}}, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        auto a = control(store, "notification", c.body);
        EXPECT_EQ(a.status, c.status) << a.raw;
        EXPECT_TRUE(a.data.contains("error")) << a.raw;
    }
    // Compares with the count from before the cases, so a refusal that still stored its
    // notification would be noticed.
    EXPECT_EQ(call(store, "GET", "/api/launcher/notifications").data["notifications"].size(), before);
}

TEST(ControlRoutes, PresenceChangesShowInTheFriendsList) {
    Devstore store(signed_in_args());
    struct Step {
        Json body;
        std::string user;
        bool online;
        Json now_playing;  // title or null
    };
    // The steps share one store, and their order matters. Lumen comes online, starts a game and
    // stops it, and must still be online afterwards. The last step sends both members at once, and
    // being offline wins over the game.
    const std::vector<Step> steps = {
        {{{"user", "lumen"}, {"online", true}}, "u_lumen", true, nullptr},
        {{{"user", "lumen"}, {"playing", "moonmoth"}}, "u_lumen", true, "Moonmoth"},
        {{{"user", "bytebard"}, {"playing", "star-garden"}}, "u_bytebard", true, "Star Garden"},  // offline → playing
        {{{"user", "lumen"}, {"playing", nullptr}}, "u_lumen", true, nullptr},
        {{{"user", "pixelfox"}, {"online", false}}, "u_pixelfox", false, nullptr},  // was playing
        {{{"user", "u_tomcat"}, {"online", false}, {"playing", "moonmoth"}}, "u_tomcat", false, nullptr},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.body.dump());
        auto a = control(store, "presence", s.body);
        ASSERT_EQ(a.status, 200) << a.raw;
        // Read through the friends list and not from the control answer, so the change must reach
        // what a launcher polls.
        auto f = friend_entry(store, s.user);
        EXPECT_EQ(f["online"], s.online);
        // Reduces the entry to the title or null, so a single comparison covers both playing and
        // not playing.
        EXPECT_EQ(f["nowPlaying"].is_null() ? Json() : f["nowPlaying"]["title"], s.now_playing);
    }
    // Players first: bytebard is the only one playing now.
    EXPECT_EQ(friends_of(store)["friends"][0]["id"], "u_bytebard");
    // The same person seen from a search.
    auto found = call(store, "GET", "/api/launcher/users?q=lumen").data["users"];
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["online"], true);
}

TEST(ControlRoutes, PresenceOfTheSampleUserOrOfNobodyIsRefused) {
    Devstore store(signed_in_args());
    // Two of the cases name a real friend with a bad value for "playing" and one with a bad
    // "online". None of them may leave a partial change behind.
    const std::vector<std::pair<Json, int>> cases = {
        {{{"user", "nova"}, {"online", false}}, 400},
        {{{"user", "nobody"}, {"online", true}}, 404},
        {{{"user", "lumen"}, {"playing", "no-such-game"}}, 404},
        {{{"user", "lumen"}, {"online", "yes"}}, 400},
        {{{"user", "lumen"}, {"playing", 3}}, 400},
        {{{"online", true}}, 400},
    };
    for (const auto& [body, status] : cases) {
        SCOPED_TRACE(body.dump());
        EXPECT_EQ(control(store, "presence", body).status, status);
    }
    // Lumen starts offline in the sample data, so this would turn true if a refused request had
    // been applied.
    EXPECT_EQ(friend_entry(store, "u_lumen")["online"], false);
    EXPECT_EQ(call(store, "GET", "/api/launcher/me").data["user"]["online"], true) << "the heartbeat's to change";
}

TEST(ControlRoutes, APublishedBuildIsCurrentRealAndDownloadable) {
    Devstore store;
    // Both manifests are kept from before the publication: the LINUX one to compare and download
    // later, the MAC one to show that it stays untouched.
    const Json old = manifest(store, "star-garden", "LINUX");
    const Json old_mac = manifest(store, "star-garden", "MAC");

    auto a = control(store, "publish", {{"game", "star-garden"}, {"platform", "LINUX"}});
    ASSERT_EQ(a.status, 200) << a.raw;
    // No version was sent, so the service raises the last number itself, from 2.1.0 to 2.1.1.
    EXPECT_EQ(a.data["version"], "2.1.1") << "the version after the current one";

    const Json now = manifest(store, "star-garden", "LINUX");
    EXPECT_EQ(now["version"], "2.1.1");
    EXPECT_NE(now["buildId"], old["buildId"]);
    EXPECT_EQ(now["buildId"], a.data["builds"][0]["id"]);
    // Compares the whole manifest, so a change to the version, address or hash of the MAC build
    // would show.
    EXPECT_EQ(manifest(store, "star-garden", "MAC"), old_mac) << "only the platform asked for";

    std::string bytes = download(store, now["url"]);
    EXPECT_EQ(bytes.size(), now["sizeBytes"].get<std::size_t>());
    EXPECT_EQ(sha256_hex(bytes), now["sha256"]);
    EXPECT_NE(now["sha256"], old["sha256"]);
    // Still one top folder, which the launcher strips, and the game inside.
    std::set<std::string> tops;
    std::string note;
    for (const auto& e : list_archive(bytes)) {
        tops.insert(e.path.substr(0, e.path.find('/')));
        // The folder keeps its 2.1.0 name while the file inside names the new version. If the file
        // is missing, note stays empty and the search for "2.1.1" fails.
        if (e.path == "StarGarden-2.1.0/BUILD.txt") note = e.data;
    }
    EXPECT_EQ(tops, (std::set<std::string>{"StarGarden-2.1.0"}));
    EXPECT_NE(note.find("2.1.1"), std::string::npos);

    // The game page names the new build first for its platform, and its version.
    auto game = call(store, "GET", "/api/launcher/games/star-garden", nullptr, std::nullopt).data;
    EXPECT_EQ(game["version"], "2.1.1");
    // find_if stops at the first LINUX build, so the id check below also proves that no older one
    // comes before it.
    auto linux_build = std::find_if(game["builds"].begin(), game["builds"].end(),
                                    [](const Json& b) { return b["platform"] == "LINUX"; });
    ASSERT_NE(linux_build, game["builds"].end());
    EXPECT_EQ((*linux_build)["id"], now["buildId"]);
    // One for LINUX and one for MAC. The replaced build leaves the list, though its address keeps
    // working, as the next step shows.
    EXPECT_EQ(game["builds"].size(), 2u) << "one current build per platform";

    // A download begun before the publication can still finish.
    std::string old_bytes = download(store, old["url"]);
    EXPECT_EQ(sha256_hex(old_bytes), old["sha256"]);

    // And the one after that, also named.
    auto next = control(store, "publish", {{"game", "star-garden"}, {"platform", "LINUX"}, {"version", "3.0.0-beta"}});
    ASSERT_EQ(next.status, 200) << next.raw;
    EXPECT_EQ(manifest(store, "star-garden", "LINUX")["version"], "3.0.0-beta");
}

TEST(ControlRoutes, PublishingEveryPlatformAndASingleFileBuild) {
    Devstore store;
    // Without a platform the publication covers each platform the game has a build for, here two.
    auto all = control(store, "publish", {{"game", "ember-drift"}, {"version", "1.5.0"}});
    ASSERT_EQ(all.status, 200) << all.raw;
    ASSERT_EQ(all.data["builds"].size(), 2u);
    for (const char* platform : {"LINUX", "WINDOWS"}) {
        auto m = manifest(store, "ember-drift", platform);
        EXPECT_EQ(m["version"], "1.5.0") << platform;
        EXPECT_EQ(sha256_hex(download(store, m["url"])), m["sha256"]) << platform;
    }

    // A single-file build is the program itself: same bytes, a new id.
    const Json old = manifest(store, "pocket-pilot", "LINUX");
    ASSERT_EQ(control(store, "publish", {{"game", "pocket-pilot"}}).status, 200);
    const Json now = manifest(store, "pocket-pilot", "LINUX");
    EXPECT_EQ(now["version"], "0.9.4");
    // The bytes are unchanged, so the hash cannot announce the update. The new id has to.
    EXPECT_NE(now["buildId"], old["buildId"]);
    EXPECT_EQ(sha256_hex(download(store, now["url"])), now["sha256"]);
}

TEST(ControlRoutes, APublicationThatCannotBeIsRefused) {
    Devstore store;
    // Publishing 1.3.0 first leaves two taken versions, this one and the catalogue's 1.2.0, and
    // both must be refused afterwards.
    ASSERT_EQ(control(store, "publish", {{"game", "moonmoth"}, {"version", "1.3.0"}}).status, 200);
    const Json current = manifest(store, "moonmoth", "LINUX");
    const std::vector<std::pair<Json, int>> cases = {
        {{{"game", "moonmoth"}, {"version", "1.3.0"}}, 409},     // that version exists
        {{{"game", "moonmoth"}, {"version", "1.2.0"}}, 409},     // the catalogue's own
        {{{"game", "moonmoth"}, {"platform", "WINDOWS"}}, 404},  // no such build to follow
        {{{"game", "no-such-game"}}, 404},
        {{{"game", "paper-planes"}}, 404},  // a browser game only
        {{{"game", "moonmoth"}, {"version", "1.4 beta"}}, 400},
        {{{"game", "moonmoth"}, {"version", ""}}, 400},
        {{{"game", "moonmoth"}, {"version", 2}}, 400},
        {{{"game", "moonmoth"}, {"platform", true}}, 400},
        {Json::object(), 400},
    };
    // A version or platform of the wrong form is a 400, an existing version a 409, and a game or
    // platform without a build to follow a 404.
    for (const auto& [body, status] : cases) {
        SCOPED_TRACE(body.dump());
        auto a = control(store, "publish", body);
        EXPECT_EQ(a.status, status) << a.raw;
        EXPECT_TRUE(a.data.contains("error")) << a.raw;
    }
    // The whole manifest must equal the one taken before the cases, so none of the refusals may
    // have replaced the build.
    EXPECT_EQ(manifest(store, "moonmoth", "LINUX"), current);
}

// Sends one request from a socket bound to `source` and returns the status
// line's code, or 0 when the connection failed.
int status_from(const std::string& source, const std::string& target, int port, const std::string& request) {
    // The destructor closes the socket on each of the return paths below.
    struct Socket {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ~Socket() { ::close(fd); }
        int get() const { return fd; }
    } fd;
    // Zero-initialised, so the source port is 0 and the system picks a free one.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    // Copies the address family; the address and the port are then replaced with the target's.
    sockaddr_in to = from;
    inet_pton(AF_INET, target.c_str(), &to.sin_addr);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return 0;
    // A short write would leave the service waiting for the rest of the request, so it counts as a
    // failed connection.
    if (::write(fd.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) return 0;
    std::string answer;
    char buf[4096];
    // Reads until the service closes the connection. The request must therefore carry "Connection:
    // close", or the loop would wait on a connection kept open.
    for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    // "HTTP/1.1 " is nine characters long, so for "HTTP/1.1 403 Forbidden" the three characters
    // from position 9 are "403".
    return answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : 0;
}

// A non-loopback IPv4 address of this machine, when it has one.
std::string own_address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string found;
    for (ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
        // Interfaces without an address have a null pointer here, and the list also holds other
        // families such as IPv6.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        if (!std::string(text).starts_with("127.")) found = text;
    }
    // The text was copied into found, so the list can be released before returning.
    freeifaddrs(list);
    return found;
}

// Content-Length is counted from the body, which tells the service where the request ends:
// {"from": "quillon"} gives 19. The empty line separates the headers from the body.
std::string post(const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: store\r\nConnection: close\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(ControlRoutes, AnswerOnlyAClientAt127001EvenWhenTheServiceListensElsewhere) {
    Devstore store(signed_in_args({"--host", "0.0.0.0"}));
    const std::string request = post("/dev/friend-request", R"({"from": "quillon"})");
    const std::string home = "GET /api/launcher/home HTTP/1.1\r\nHost: store\r\nConnection: close\r\n\r\n";

    std::vector<std::pair<std::string, std::string>> strangers = {{"127.0.0.2", "127.0.0.1"}};
    if (auto own = own_address(); !own.empty()) strangers.emplace_back(own, own);
    for (const auto& [source, target] : strangers) {
        SCOPED_TRACE(source + " → " + target);
        // Shows that the connection itself works, so the 403 below is the control route's answer.
        // A failed connection would give 0.
        EXPECT_EQ(status_from(source, target, store.port(), home), 200) << "the store itself answers everyone";
        EXPECT_EQ(status_from(source, target, store.port(), request), 403);
    }
    EXPECT_EQ(ids(friends_of(store)["incoming"]), (std::vector<std::string>{"u_wren"}));

    // The very same request text now succeeds, so the source address alone made the difference.
    EXPECT_EQ(status_from("127.0.0.1", "127.0.0.1", store.port(), request), 200);
    EXPECT_EQ(ids(friends_of(store)["incoming"]), (std::vector<std::string>{"u_wren", "u_quill"}));
}

TEST(ControlRoutes, TheHelpDescribesThem) {
    auto run = run_process({QUILMOR_DEVSTORE_BIN, "--help"});
    EXPECT_EQ(run.exit_code, 0);
    for (const char* route : {"/dev/friend-request", "/dev/notification", "/dev/presence", "/dev/publish", "127.0.0.1"})
        EXPECT_NE(run.out.find(route), std::string::npos) << route;
}

}  // namespace

// /dev/fail makes a path fail and then answer again while the service runs,
// as a store that goes down and comes back.
TEST(ControlRoutes, FailuresComeAndGoWhileTheServiceRuns) {
    Devstore store;
    const Json m = manifest(store, "moonmoth");
    const std::string path = "/builds/" + m["buildId"].get<std::string>() + "/" + m["fileName"].get<std::string>();
    // Asks again on each call, so the same check serves before the failure and after it is lifted.
    auto status_of_build = [&] { return store.client().Get(path)->status; };
    ASSERT_EQ(status_of_build(), 200);

    auto set = control(store, "fail", {{"path", "/builds/*"}, {"status", 503}});
    ASSERT_EQ(set.status, 200) << set.raw;
    // The answer lists all the rules in force, and this is the only one so far.
    EXPECT_EQ(set.data["failures"], Json::parse(R"([{"path":"/builds/*","status":503}])"));
    auto failed = store.client().Get(path);
    EXPECT_EQ(failed->status, 503);
    EXPECT_NE(failed->body.find("\"error\""), std::string::npos) << failed->body;
    EXPECT_EQ(call(store, "GET", "/api/launcher/home", nullptr, std::nullopt).status, 200) << "only the path asked for";

    // A rule on everything still leaves the switch itself working.
    ASSERT_EQ(control(store, "fail", {{"path", "/*"}, {"status", 500}}).status, 200);
    EXPECT_EQ(call(store, "GET", "/api/launcher/home", nullptr, std::nullopt).status, 500);
    ASSERT_EQ(control(store, "fail", {{"path", "/*"}, {"status", nullptr}}).status, 200);
    auto cleared = control(store, "fail", {{"path", "/builds/*"}, {"status", nullptr}});
    // Empty only if both rules are gone, the wide one from the step before included.
    EXPECT_EQ(cleared.data["failures"], Json::array());
    EXPECT_EQ(status_of_build(), 200);

    // A missing status is an error, unlike a null one, which clears a rule. An empty path, the
    // number 42 and a status given as text are refused as well.
    for (const Json& bad : {Json{{"path", "/builds/*"}}, Json{{"path", ""}, {"status", 500}},
                            Json{{"path", "/x"}, {"status", 42}}, Json{{"path", "/x"}, {"status", "500"}}}) {
        EXPECT_EQ(control(store, "fail", bad).status, 400) << bad.dump();
    }
}
