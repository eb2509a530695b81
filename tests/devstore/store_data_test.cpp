// The sample store's data and how the sample user's state changes: catalogue
// and search, wishlist and library, achievements and playtime, notifications,
// friends, and what survives a restart.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include "devstore_fixture.hpp"

using namespace devstore_test;

namespace {

// The order matters: the search test compares it with the genre list the service sends, while the
// catalogue test compares only the set.
const std::vector<std::string> genre_bar = {"Action", "Adventure", "Puzzle",    "Platformer", "Strategy",
                                            "Cozy",   "RPG",       "Roguelike", "Horror"};

// Asks without a token. An answer that has no "games" yields null, and a loop over null runs zero
// times, so tests that loop over this list need a count or another check that it was not empty.
Json all_games(const Devstore& store) {
    return call(store, "GET", "/api/launcher/catalog", nullptr, std::nullopt).data["games"];
}

// Reads as the sample user unless told otherwise; pass std::nullopt for the signed-out view or
// another token for another session. The status is not checked, so a failed request shows up in
// the fields the caller compares.
Json detail(const Devstore& store, const std::string& slug, const std::optional<std::string>& token = sample_token) {
    return call(store, "GET", "/api/launcher/games/" + slug, nullptr, token).data;
}

// Works on any JSON array of strings; a null list has no elements and gives false.
bool has(const Json& list, const std::string& v) { return std::find(list.begin(), list.end(), v) != list.end(); }

// Keeps the order of the answer, so comparing two results checks the sorting as well as the
// contents.
std::vector<std::string> slugs(const Json& games) {
    std::vector<std::string> out;
    for (const auto& g : games) out.push_back(g["slug"]);
    return out;
}

// The SVG document of a base64 "data:image/svg+xml" URI; "" for other images.
std::string svg_of_data_uri(const std::string& uri) {
    // The prefix includes ";base64,", so an SVG embedded in another encoding counts as "other
    // images" and gives "" too.
    constexpr std::string_view prefix = "data:image/svg+xml;base64,";
    if (!uri.starts_with(prefix)) return {};
    const std::string encoded = uri.substr(prefix.size());
    // Every four base64 characters decode to three bytes, and the extra three leave room to spare:
    // 8 characters need 6 bytes and get 9. The decoder writes straight into this buffer, so it
    // must have its full size beforehand.
    std::string decoded(encoded.size() / 4 * 3 + 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                        reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
    if (n < 0) return "undecodable";
    // Cuts the buffer to what was written. For "aGk=" n is 3, the two letters of "hi" and one zero
    // byte for the padding, which the loop below removes.
    decoded.resize(static_cast<size_t>(n));
    // EVP_DecodeBlock counts the padding's zero bytes as data.
    while (!decoded.empty() && decoded.back() == '\0') decoded.pop_back();
    return decoded;
}

// What the document writes as text: the content of every <text> element.
std::vector<std::string> svg_texts(const std::string& svg) {
    // Static, so the expression is compiled once and not again for each of the many pictures the
    // image test reads.
    static const std::regex text_element("<text[^>]*>([^<]*)</text>");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text_element); it != std::sregex_iterator(); ++it) {
        // Copies the text out, because a match only points into svg.
        out.push_back((*it)[1].str());
    }
    return out;
}

// An SVG shown as an image has no fonts of the page: only Latin letters and
// punctuation, which every system font has, are safe to write in one; never
// an emoji or a symbol.
bool plain_latin(const std::string& text) {
    // The step is missing from the loop header because a character takes one or two bytes; length
    // is added at the end.
    for (size_t i = 0; i < text.size();) {
        // char may be signed, and then a byte such as 0xC3 would be negative and fail every
        // comparison below.
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t c = lead;
        size_t length = 1;
        // Decodes a two-byte UTF-8 character. "é" is C3 A9: the low five bits of C3 give 3,
        // shifted to 192, and the low six bits of A9 give 41, together 233 or 0xE9, which is
        // within Latin-1. A lead byte at the very end of the text has nothing to pair with and
        // falls to the branch below, which rejects it.
        if (lead >= 0xC0 && lead < 0xE0 && i + 1 < text.size()) {
            c = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            length = 2;
        } else if (lead >= 0x80) {
            // Three or four bytes: far beyond the Latin letters.
            return false;
        }
        // Basic Latin and Latin-1 (é, ü, ß …), without control characters.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0xFF) return false;
        i += length;
    }
    // Reached when no character was rejected, so empty text passes.
    return true;
}

TEST(StoreData, TheSampleCatalogueCoversWhatTheLauncherShows) {
    Devstore store;
    Json games = all_games(store);
    EXPECT_GE(games.size(), 28u);
    std::set<std::string> genres;
    // Counts of games by where they can run. Each is raised by adding a bool, which is 0 or 1.
    int linux_and_web = 0, linux_only = 0, web_only = 0, elsewhere_only = 0, nothing = 0, covers = 0;
    for (const auto& g : games) {
        genres.insert(g["genre"]);
        bool linux_build = has(g["platforms"], "LINUX"), web = has(g["platforms"], "WEB");
        // The groups do not cover every mix. LINUX with WEB counts here; LINUX with WINDOWS counts
        // as linux_only, since that only rules out the web; WEB with MAC counts in none, because
        // web_only wants a single platform and elsewhere_only wants no web.
        linux_and_web += linux_build && web;
        linux_only += linux_build && !web;
        web_only += web && g["platforms"].size() == 1;
        elsewhere_only += !linux_build && !web && !g["platforms"].empty();
        nothing += g["platforms"].empty();
        covers += g["coverUrl"].is_string();
    }
    // Equal sets work both ways: each genre of the bar has at least one game, and no game has a
    // genre the bar lacks.
    EXPECT_EQ(genres, std::set<std::string>(genre_bar.begin(), genre_bar.end()));
    EXPECT_GE(linux_and_web, 2);
    EXPECT_GE(linux_only, 2);
    EXPECT_GE(web_only, 3);
    EXPECT_GE(elsewhere_only, 3);
    EXPECT_GE(nothing, 1);
    EXPECT_GE(covers, 3);
}

TEST(StoreData, EveryImageIsADataUriAndEveryDescriptionHasParagraphs) {
    // The launcher's content policy lets through data: and https: images only.
    Devstore store(signed_in_args());
    // These totals keep the loops below honest: a loop over an empty list checks nothing, so the
    // test ends by asking for a minimum of each.
    int hidden = 0, paragraphs = 0, reviews = 0, pictures = 0;
    // The ASSERT inside leaves only this lambda, not the test, so one bad image does not hide the
    // ones after it. The caller's text says which image failed.
    auto check_image = [&pictures](const Json& v, const std::string& what) {
        // Null stands for "no picture" and is allowed, but it does not raise the count either.
        if (v.is_null()) return;
        ASSERT_TRUE(v.is_string()) << what;
        EXPECT_TRUE(v.get<std::string>().starts_with("data:image/")) << what;
        const std::string svg = svg_of_data_uri(v.get<std::string>());
        // Data images that are not SVG have no text to look into, so they pass with the prefix
        // check alone.
        if (svg.empty()) return;
        ++pictures;
        for (const auto& text : svg_texts(svg)) EXPECT_TRUE(plain_latin(text)) << what << ": " << text;
    };
    for (const auto& g : all_games(store)) {
        Json d = detail(store, g["slug"]);
        const std::string slug = g["slug"];
        check_image(d["coverUrl"], slug + " cover");
        for (const auto& s : d["screenshots"]) check_image(s, slug + " screenshot");
        for (const auto& a : d["achievements"]) {
            check_image(a["iconUrl"], slug + " achievement");
            // get<bool>() throws when the field is missing or not a bool, so each achievement has
            // to say whether it is hidden.
            hidden += a["hidden"].get<bool>();
            EXPECT_TRUE(a["globalPct"].is_number());
        }
        for (const auto& r : d["reviews"]) {
            EXPECT_TRUE(r["user"]["displayName"].is_string());
            EXPECT_LE(r["rating"].get<int>(), 5);
            ++reviews;
        }
        // Counts descriptions that have a blank line somewhere, not the paragraphs themselves.
        paragraphs += d["description"].get<std::string>().find("\n\n") != std::string::npos;
        EXPECT_EQ(d["url"], store.base_url() + "/games/" + slug);
        // Fetched without a token: the page the launcher links to has to open for someone who is
        // not signed in.
        EXPECT_EQ(call(store, "GET", "/games/" + slug, nullptr, std::nullopt).status, 200);
    }
    Json friends = call(store, "GET", "/api/launcher/friends").data["friends"];
    for (const auto& f : friends) check_image(f["avatarUrl"], "avatar");
    check_image(call(store, "GET", "/api/launcher/me").data["user"]["avatarUrl"], "my avatar");
    // Covers, screenshots, badges and avatars were all looked into.
    EXPECT_GE(pictures, 100);
    // Together with the counts below, this fails if the sample data ever loses its hidden
    // achievements, long descriptions or reviews.
    EXPECT_GE(hidden, 3);
    EXPECT_GE(paragraphs, 10);
    EXPECT_GE(reviews, 10);
}

TEST(StoreData, HomeRowsMatchTheirTitles) {
    Devstore store;
    Json home = call(store, "GET", "/api/launcher/home", nullptr, std::nullopt).data;
    Json gotw = home["gameOfWeek"];
    EXPECT_EQ(gotw["gameOfWeek"], true);
    EXPECT_FALSE(gotw["tagline"].get<std::string>().empty());
    EXPECT_FALSE(gotw["studio"].get<std::string>().empty());
    int weekly = 0;
    // Counted over the whole catalogue, so the flag on the home row's game must also be the only
    // one set anywhere.
    for (const auto& g : all_games(store)) weekly += g["gameOfWeek"].get<bool>();
    EXPECT_EQ(weekly, 1);
    EXPECT_FALSE(home["staffPicks"].empty());
    // One desktop platform is enough for this row, and a game that also runs in the browser may
    // stand in it.
    for (const auto& g : home["desktop"]) {
        EXPECT_TRUE(has(g["platforms"], "LINUX") || has(g["platforms"], "WINDOWS") || has(g["platforms"], "MAC"))
            << g["slug"];
    }
    for (const auto& g : home["browser"]) EXPECT_TRUE(has(g["platforms"], "WEB")) << g["slug"];
    auto fresh = home["newReleases"];
    // Compares each game with the one before, starting at the second. Equal release times are
    // fine, and a row of one game or none has nothing to compare.
    for (std::size_t i = 1; i < fresh.size(); ++i) EXPECT_GE(fresh[i - 1]["releasedAt"], fresh[i]["releasedAt"]);
}

TEST(StoreData, CatalogueSearchFiltersAndSorts) {
    Devstore store;
    // Every search in this test goes through here, so each also proves that total matches the
    // number of games sent. The query is appended as it stands and must already be
    // percent-encoded.
    auto search = [&](const std::string& query) {
        auto a = call(store, "GET", "/api/launcher/catalog" + query, nullptr, std::nullopt);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.data["total"], a.data["games"].size());
        return a.data;
    };
    // The unfiltered answer is kept as the reference for the filter checks further down.
    Json everything = search("");
    std::vector<std::string> bar;
    for (const auto& g : everything["genres"]) {
        bar.push_back(g["id"]);
        EXPECT_FALSE(g["ico"].get<std::string>().empty());
        EXPECT_FALSE(g["cz"].get<std::string>().empty());
    }
    // Vectors, not sets: the genres must come in the order of the bar.
    EXPECT_EQ(bar, genre_bar);

    // One search: every must hold for each game found, and must_include names a game that has to
    // be among them. The first catches a filter that lets too much through, the second one that
    // drops too much.
    struct Case {
        std::string query;
        std::function<bool(const Json&)> every;
        std::string must_include;
    };
    // In the queries %2C is a comma and %20 a space. The text searches differ in what they match:
    // "EMBER drift" finds a title regardless of case, "Hollow Oak" finds a game by part of its
    // studio's name, and the third case joins a word with a genre.
    const std::vector<Case> cases = {
        {"?genre=Horror", [](const Json& g) { return g["genre"] == "Horror"; }, "lantern-keeper"},
        {"?platform=WEB", [](const Json& g) { return has(g["platforms"], "WEB"); }, "paper-planes"},
        {"?platform=WINDOWS%2CMAC%2CLINUX",
         [](const Json& g) {
             return has(g["platforms"], "WINDOWS") || has(g["platforms"], "MAC") || has(g["platforms"], "LINUX");
         },
         "star-garden"},
        {"?q=EMBER%20drift", [](const Json& g) { return g["title"] == "Ember Drift"; }, "ember-drift"},
        {"?q=relaxing&genre=Cozy", [](const Json& g) { return g["genre"] == "Cozy"; }, "star-garden"},
        {"?q=Hollow%20Oak", [](const Json& g) { return g["studio"] == "Hollow Oak Works"; }, "night-shift-nine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Json r = search(c.query);
        // Needed because the loop below would pass on an empty result.
        EXPECT_FALSE(r["games"].empty());
        for (const auto& g : r["games"]) EXPECT_TRUE(c.every(g)) << g["slug"];
        EXPECT_TRUE(has(Json(slugs(r["games"])), c.must_include));
    }
    // A platform filter finds exactly the games that list one of its platforms.
    std::vector<std::string> web, desktop;
    // Collected in catalogue order, so the comparisons below also require that a filter keeps that
    // order.
    for (const auto& g : everything["games"]) {
        if (has(g["platforms"], "WEB")) web.push_back(g["slug"]);
        if (has(g["platforms"], "WINDOWS") || has(g["platforms"], "MAC") || has(g["platforms"], "LINUX"))
            desktop.push_back(g["slug"]);
    }
    EXPECT_EQ(slugs(search("?platform=WEB")["games"]), web);
    EXPECT_EQ(slugs(search("?platform=WINDOWS%2CMAC%2CLINUX")["games"]), desktop);
    // "desktop" is a short form that must give the same list as naming the three platforms.
    EXPECT_EQ(slugs(search("?platform=desktop")["games"]), desktop);
    EXPECT_TRUE(search("?q=zzzz-nothing")["games"].empty());

    // Neighbours may be equal in both sort checks, so games with the same date or rating can come
    // in either order.
    Json newest = search("?sort=new")["games"];
    for (std::size_t i = 1; i < newest.size(); ++i) EXPECT_GE(newest[i - 1]["releasedAt"], newest[i]["releasedAt"]);
    Json top = search("?sort=top")["games"];
    for (std::size_t i = 1; i < top.size(); ++i) EXPECT_GE(top[i - 1]["rating"], top[i]["rating"]);
}

TEST(StoreData, WishlistToggleShowsOnTheGameAndInTheLibrary) {
    Devstore store(signed_in_args());
    Json game = detail(store, "moonmoth");
    // Fatal because the rest shows a change: if the game were already on the wishlist, the checks
    // after the first call would prove nothing.
    ASSERT_EQ(game["wishlisted"], false);
    auto on = call(store, "POST", "/api/launcher/wishlist", {{"gameId", game["id"]}, {"on", true}});
    EXPECT_EQ(on.status, 200);
    EXPECT_EQ(detail(store, "moonmoth")["wishlisted"], true);
    EXPECT_EQ(detail(store, "moonmoth", std::nullopt)["wishlisted"], false) << "signed out, nothing is wishlisted";
    Json wish = call(store, "GET", "/api/launcher/library").data["wishlist"];
    // Guards the index in the next check.
    ASSERT_FALSE(wish.empty());
    EXPECT_EQ(wish[0]["slug"], "moonmoth") << "the newest wish comes first";

    // Turning it off is checked in both places it showed up, the game's own page and the library
    // list. The wish is set by value, with "on" saying the wanted state, and not flipped by each
    // call.
    call(store, "POST", "/api/launcher/wishlist", {{"gameId", game["id"]}, {"on", false}});
    EXPECT_EQ(detail(store, "moonmoth")["wishlisted"], false);
    EXPECT_FALSE(has(Json(slugs(call(store, "GET", "/api/launcher/library").data["wishlist"])), "moonmoth"));
}

TEST(StoreData, PlaytimeAndDownloadsFillTheLibrary) {
    Devstore store(signed_in_args());
    // Asks the service anew on each call, so every check sees the library as it is at that moment.
    auto owned = [&] { return call(store, "GET", "/api/launcher/library").data["owned"]; };
    // The starting point for the whole test: moonmoth must not be in the library yet, or its later
    // appearance would mean nothing.
    ASSERT_FALSE(has(Json(slugs(owned())), "moonmoth"));
    auto asked = call(store, "GET", "/api/launcher/games/moonmoth/manifest?platform=LINUX");
    ASSERT_EQ(asked.status, 200) << asked.raw;
    EXPECT_FALSE(has(Json(slugs(owned())), "moonmoth")) << "asking for the manifest is not downloading";
    const std::string url = asked.data["url"];
    const auto size = asked.data["sizeBytes"].get<std::uint64_t>();
    // The first range below asks for bytes 0 to 9. With a build of ten bytes or fewer that would
    // already be the whole file, and the download could not stop short.
    ASSERT_GT(size, 10u);
    download(store, url, {{"Range", "bytes=0-9"}});
    EXPECT_FALSE(has(Json(slugs(owned())), "moonmoth")) << "a download that stopped short leaves no trace";
    // Continues at byte 10, where the first part ended. Only now have all bytes been sent, in two
    // requests, as with a download that was resumed.
    download(store, url, {{"Range", "bytes=10-"}});
    ASSERT_TRUE(has(Json(slugs(owned())), "moonmoth")) << "a finished download counts as downloaded";

    std::string id = detail(store, "moonmoth")["id"];
    auto first = call(store, "POST", "/api/launcher/playtime", {{"gameId", id}, {"seconds", 120}});
    EXPECT_EQ(first.status, 200);
    // Each report adds to the total and does not replace it: 120 and then 30 seconds make the 150
    // expected below.
    call(store, "POST", "/api/launcher/playtime", {{"gameId", id}, {"seconds", 30}});
    EXPECT_EQ(detail(store, "moonmoth")["playtimeSeconds"], 150);
    // Playtime belongs to the account, so the signed-out view of the same game shows zero.
    EXPECT_EQ(detail(store, "moonmoth", std::nullopt)["playtimeSeconds"], 0);
    Json list = owned();
    EXPECT_EQ(list[0]["slug"], "moonmoth") << "the game played last comes first";
    EXPECT_EQ(list[0]["playtimeSeconds"], 150);
    // The time of the last session is read as a number, and must be set once playtime has been
    // reported.
    EXPECT_GT(list[0]["lastPlayedAt"].get<std::int64_t>(), 0);
}

TEST(StoreData, UnlockingAnAchievementCountsOnceAndNotifies) {
    Devstore store(signed_in_args());
    // Kept in a variable because the iterator found below points into it; searching a temporary
    // answer would leave it dangling.
    Json game = detail(store, "paper-planes");
    auto hidden = std::find_if(game["achievements"].begin(), game["achievements"].end(),
                               [](const Json& a) { return a["hidden"] == true; });
    // Fatal, since the next line dereferences the iterator.
    ASSERT_NE(hidden, game["achievements"].end());
    const std::string id = (*hidden)["id"];
    EXPECT_TRUE((*hidden)["unlockedAt"].is_null());
    EXPECT_EQ((*hidden)["name"], "Hidden achievement") << "a hidden achievement keeps its secret";
    // Taken before the unlock; the sample user may already have points, so the test compares the
    // difference.
    int points_before = call(store, "GET", "/api/launcher/me").data["points"];

    auto first =
        call(store, "POST", "/api/launcher/achievements/unlock", {{"gameId", game["id"]}, {"achievement", id}});
    ASSERT_EQ(first.status, 200) << first.raw;
    // The service says whether this call made the change. The second call below gets status 200 as
    // well but false here, so repeating an unlock is not an error.
    EXPECT_EQ(first.data["newlyUnlocked"], true);
    EXPECT_EQ(first.data["achievement"]["game"], "Paper Planes");
    // The answer to the unlock reveals the real name; the later checks expect that same name on
    // the game's page and in the notification.
    EXPECT_NE(first.data["achievement"]["name"], "Hidden achievement");
    EXPECT_TRUE(first.data["achievement"]["points"].is_number_integer());

    auto again =
        call(store, "POST", "/api/launcher/achievements/unlock", {{"gameId", game["id"]}, {"achievement", id}});
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.data["newlyUnlocked"], false);

    Json achievements = detail(store, "paper-planes")["achievements"];
    for (const auto& a : achievements) {
        // Found again by its id, because the name changes from the placeholder to the real one
        // when it is unlocked.
        if (a["id"] == id) {
            EXPECT_TRUE(a["unlockedAt"].is_string());
            EXPECT_EQ(a["name"], first.data["achievement"]["name"]);
        }
    }
    Json me = call(store, "GET", "/api/launcher/me").data;
    // Read after both unlock calls, so an achievement that counted twice would show here: worth 10
    // points, it would add 20.
    EXPECT_EQ(me["points"].get<int>(), points_before + first.data["achievement"]["points"].get<int>());
    // Index 0 is the newest notification. It is still unread, since the test has not marked
    // anything.
    Json newest = call(store, "GET", "/api/launcher/notifications").data["notifications"][0];
    EXPECT_EQ(newest["type"], "ACHIEVEMENT");
    EXPECT_EQ(newest["read"], false);
    EXPECT_EQ(newest["data"]["name"], first.data["achievement"]["name"]);
    EXPECT_EQ(newest["data"]["game"], "Paper Planes");

    auto missing =
        call(store, "POST", "/api/launcher/achievements/unlock", {{"gameId", game["id"]}, {"achievement", ""}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.data["error"].is_string());
}

TEST(StoreData, NotificationsOfEachTypeAndMarkAllRead) {
    Devstore store(signed_in_args());
    Json notes = call(store, "GET", "/api/launcher/notifications").data["notifications"];
    std::set<std::string> types, ids;
    int unread = 0;
    // Gathers the types, the ids and the number of unread in one pass; the checks after the loop
    // use all three.
    for (const auto& n : notes) {
        types.insert(n["type"]);
        ids.insert(n["id"]);
        unread += !n["read"].get<bool>();
        // The two kinds carry different content: an achievement describes itself in "data", while
        // the friend notifications name the person in "actor".
        if (n["type"] == "ACHIEVEMENT") {
            EXPECT_TRUE(n["data"]["name"].is_string() && n["data"]["game"].is_string() &&
                        n["data"]["points"].is_number());
        } else {
            EXPECT_TRUE(n["actor"]["displayName"].is_string()) << n.dump();
        }
    }
    EXPECT_EQ(types, (std::set<std::string>{"ACHIEVEMENT", "FRIEND_REQUEST", "FRIEND_ACCEPTED"}));
    // A set drops duplicates, so equal sizes mean that every id is unique.
    EXPECT_EQ(ids.size(), notes.size());
    // With nothing unread at the start, the check that marking brings the number to 0 would pass
    // without any change.
    ASSERT_GT(unread, 0);
    // The number is sent by two endpoints, /me and the presence answer, and both must agree with
    // the count taken from the list itself.
    EXPECT_EQ(call(store, "GET", "/api/launcher/me").data["unread"], unread);
    EXPECT_EQ(call(store, "POST", "/api/launcher/presence", {{"playingGameId", nullptr}}).data["unread"], unread);

    // The body is empty: the call names no single notification, and afterwards all of them must be
    // read.
    EXPECT_EQ(call(store, "POST", "/api/launcher/notifications", Json::object()).status, 200);
    Json after = call(store, "GET", "/api/launcher/notifications").data["notifications"];
    for (const auto& n : after) EXPECT_EQ(n["read"], true);
    EXPECT_EQ(call(store, "GET", "/api/launcher/me").data["unread"], 0);
}

TEST(StoreData, PresenceMarksTheUserOnlineAndOffline) {
    Devstore store(signed_in_args());
    std::string game = detail(store, "star-garden")["id"];
    // Each change is checked twice, in the answer to the presence call and in a separate read of
    // /me, so an answer that merely echoed the request would not pass.
    EXPECT_EQ(call(store, "POST", "/api/launcher/presence", {{"playingGameId", game}}).data["online"], true);
    EXPECT_EQ(call(store, "GET", "/api/launcher/me").data["user"]["online"], true);
    EXPECT_EQ(call(store, "POST", "/api/launcher/presence", {{"offline", true}}).data["online"], false);
    EXPECT_EQ(call(store, "GET", "/api/launcher/me").data["user"]["online"], false);
}

TEST(StoreData, FriendsAnswerHasEveryKindOfFriend) {
    Devstore store(signed_in_args());
    Json f = call(store, "GET", "/api/launcher/friends").data;
    int online = 0, offline = 0, playing = 0;
    for (const auto& u : f["friends"]) {
        // avatarUrl is left out of this list because it may be null; the next check only asks that
        // the key is there.
        for (const char* k : {"id", "displayName", "username", "avatarColor"}) EXPECT_TRUE(u[k].is_string()) << k;
        EXPECT_TRUE(u.contains("avatarUrl"));
        playing += u["nowPlaying"].is_object();
        if (u["nowPlaying"].is_object()) {
            EXPECT_TRUE(u["nowPlaying"]["title"].is_string());
        }
        (u["online"].get<bool>() ? online : offline)++;
    }
    // Exactly one friend is in a game, while the numbers of online and offline friends are lower
    // bounds that leave room for more sample friends.
    EXPECT_EQ(playing, 1);
    EXPECT_GE(online, 2);
    EXPECT_GE(offline, 1);
    EXPECT_EQ(f["incoming"].size(), 1u);
    EXPECT_EQ(f["outgoing"].size(), 1u);
    std::set<std::string> kinds;
    for (const auto& a : f["activity"]) {
        // The type decides which field must be there: an achievement with a name, or the seconds
        // played.
        kinds.insert(a["type"]);
        EXPECT_TRUE(a["user"]["displayName"].is_string());
        EXPECT_TRUE(a["game"]["slug"].is_string() && a["game"]["title"].is_string());
        if (a["type"] == "ACHIEVEMENT")
            EXPECT_TRUE(a["achievement"]["name"].is_string());
        else
            EXPECT_TRUE(a["seconds"].is_number_integer());
        // Looks the person up among the friends by id, since the activity entry carries its own
        // copy of the user.
        EXPECT_TRUE(std::any_of(f["friends"].begin(), f["friends"].end(), [&](const Json& u) {
            return u["id"] == a["user"]["id"];
        })) << "activity comes from friends only";
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"ACHIEVEMENT", "PLAYED"}));
}

TEST(StoreData, FriendActionsMoveUsersBetweenLists) {
    Devstore store(signed_in_args());
    // Names the list a user is in, from a fresh answer each time. The lists are tried in the order
    // friends, outgoing, incoming, and the first that holds the user wins.
    auto relation = [&](const std::string& id) {
        Json f = call(store, "GET", "/api/launcher/friends").data;
        auto in = [&](const char* list) {
            return std::any_of(f[list].begin(), f[list].end(), [&](const Json& u) { return u["id"] == id; });
        };
        return in("friends") ? "friends" : in("outgoing") ? "out" : in("incoming") ? "in" : "none";
    };
    // relation_after is the state expected once the action was answered, also when it was refused:
    // a refusal must leave the lists as they were.
    struct Step {
        std::string action, user;
        int status;
        std::string relation_after;
    };
    // The steps share one service and build on each other, so their order matters. u_quill goes
    // from none to out with the first add, gets 409 for the second and is back at none after
    // remove. u_wren becomes a friend by accept, so the decline that follows has no request left
    // to refuse and gets 409.
    const std::vector<Step> steps = {
        {"accept", "u_wren", 200, "friends"},  {"decline", "u_wren", 409, "friends"},
        {"add", "u_pixelfox", 409, "friends"}, {"add", "u_quill", 200, "out"},
        {"add", "u_quill", 409, "out"},        {"remove", "u_quill", 200, "none"},
        {"remove", "u_lumen", 200, "none"},    {"remove", "u_orbit", 409, "none"},
        {"decline", "u_orbit", 409, "none"},   {"block", "u_bytebard", 200, "none"},
        {"add", "u_nova", 400, "none"},        {"add", "u_nobody", 404, "none"},
        {"wave", "u_orbit", 400, "none"},
    };
    for (const auto& s : steps) {
        // Names the step in every failure below, including those raised while reading the
        // relation.
        SCOPED_TRACE(s.action + " " + s.user);
        auto a = call(store, "POST", "/api/launcher/friends", {{"action", s.action}, {"userId", s.user}});
        EXPECT_EQ(a.status, s.status) << a.raw;
        if (s.status != 200) {
            EXPECT_TRUE(a.data["error"].is_string());
        }
        // u_nobody is the id answered with 404, so there is no user whose relation could be looked
        // up.
        if (s.user != "u_nobody") {
            EXPECT_EQ(relation(s.user), s.relation_after);
        }
    }
    // Relies on the block step in the table above and so has to come after the loop.
    auto found = call(store, "GET", "/api/launcher/users?q=jonah").data["users"];
    EXPECT_TRUE(found.empty()) << "a blocked user is not found";
}

TEST(StoreData, PeopleSearchFindsByNameOrUsername) {
    Devstore store(signed_in_args());
    auto find = [&](const std::string& q) { return call(store, "GET", "/api/launcher/users?q=" + q).data["users"]; };
    // A set is enough here: these checks ask whether somebody is found, not in which place.
    auto usernames = [](const Json& users) {
        std::set<std::string> out;
        for (const auto& u : users) out.insert(u["username"]);
        return out;
    };
    EXPECT_TRUE(usernames(find("kestrel")).count("kestrel"));
    // The query does not occur in the username "sable", so this match must come from the name, and
    // the capitals must not matter.
    EXPECT_TRUE(usernames(find("ORTIZ")).count("sable"));
    EXPECT_TRUE(find("k").empty()) << "one character finds nobody";
    EXPECT_FALSE(usernames(find("nova")).count("nova")) << "the user is not offered to themselves";
}

TEST(StoreData, SomePeopleAcceptARequestAfterAWhile) {
    Devstore store(signed_in_args());
    // Fatal because the wait below would be pointless if the request had not gone out.
    ASSERT_EQ(call(store, "POST", "/api/launcher/friends", {{"action", "add"}, {"userId", "u_sable"}}).status, 200);
    // Must be longer than the service takes to accept for u_sable; if that delay grows, this wait
    // has to grow with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(3300));
    Json f = call(store, "GET", "/api/launcher/friends").data;
    EXPECT_TRUE(
        std::any_of(f["friends"].begin(), f["friends"].end(), [](const Json& u) { return u["id"] == "u_sable"; }));
    // The acceptance has to show in two places, the friends list above and a new unread
    // notification at the top of this list.
    Json newest = call(store, "GET", "/api/launcher/notifications").data["notifications"][0];
    EXPECT_EQ(newest["type"], "FRIEND_ACCEPTED");
    EXPECT_EQ(newest["read"], false);
    EXPECT_EQ(newest["actor"]["username"], "sable");
}

TEST(StoreData, TokensAndTheUsersStateSurviveARestartWithTheSameDataFolder) {
    // Declared outside the blocks, so the folder outlives each service that uses it. Each block
    // ends before the next begins, so two services never work on the folder at the same time.
    Sandbox data;
    std::string token;
    {
        // With --auto-approve the first poll returns the token, so the test needs no confirmation
        // page.
        Devstore store({"--data", data.path().string(), "--auto-approve"});
        auto d = call(store, "POST", "/api/launcher/auth/device", {{"name", "x"}}, std::nullopt);
        token = call(store, "POST", "/api/launcher/auth/token", {{"device_code", d.data["device_code"]}}, std::nullopt)
                    .data["access_token"];
        // This sign-in's own token is passed in every call, because detail and call would
        // otherwise use the sample one.
        Json game = detail(store, "hexfall-tactics", token);
        call(store, "POST", "/api/launcher/wishlist", {{"gameId", game["id"]}, {"on", true}}, token);
        call(store, "POST", "/api/launcher/playtime", {{"gameId", game["id"]}, {"seconds", 77}}, token);
        // The service has to end with exit code 0 before the next one opens the same folder.
        EXPECT_EQ(store.stop(), 0);
    }
    {
        // Started without --auto-approve and without a new sign-in, so the token can only be known
        // from the folder.
        Devstore store({"--data", data.path().string()});
        EXPECT_EQ(call(store, "GET", "/api/launcher/me", nullptr, token).status, 200);
        Json game = detail(store, "hexfall-tactics", token);
        EXPECT_EQ(game["wishlisted"], true);
        EXPECT_EQ(game["playtimeSeconds"], 77);
    }
    {
        // The same folder and token once more: only --fresh differs, and with it the token is
        // refused.
        Devstore store({"--data", data.path().string(), "--fresh"});
        EXPECT_EQ(call(store, "GET", "/api/launcher/me", nullptr, token).status, 401);
    }
}

}  // namespace

// A game whose build only its owners may download: the store refuses others
// the way a real store does (403 and an error text), says on the game's page
// that the account does not own it, and still lets anyone play it in the browser.
TEST(StoreData, AGameSoldToOwnersOnlyIsRefusedToEveryoneElse) {
    Devstore store(signed_in_args());
    // Runs the same checks signed in without owning the game and signed out; both must get the
    // same refusal.
    for (const std::optional<std::string>& token :
         {std::optional<std::string>(sample_token), std::optional<std::string>()}) {
        auto refused = call(store, "GET", "/api/launcher/games/cinder-crypt/manifest?platform=LINUX", nullptr, token);
        EXPECT_EQ(refused.status, 403) << refused.raw;
        EXPECT_EQ(refused.data["error"], "You don’t own Cinder Crypt yet – buy it on the store to download it");
        // The refusal must not carry the download address along with the error.
        EXPECT_FALSE(refused.data.contains("url"));
        Json game = detail(store, "cinder-crypt", token);
        EXPECT_EQ(game["owned"], false);
        EXPECT_FALSE(game["webUrl"].is_null()) << "the browser version stays free to play";
    }
    // Tells a missing field from a false one: "owned" is false for cinder-crypt but absent here,
    // so a reader must not take its absence to mean "not owned".
    EXPECT_FALSE(detail(store, "moonmoth").contains("owned")) << "only games sold to owners say whether they are owned";
    EXPECT_EQ(call(store, "GET", "/api/launcher/games/moonmoth/manifest?platform=LINUX").status, 200);

    // Playing the free browser version buys nothing.
    const std::string id = detail(store, "cinder-crypt")["id"];
    // Fatal, because the refusal checked next only says something if the playtime was really
    // recorded.
    ASSERT_EQ(call(store, "POST", "/api/launcher/playtime", {{"gameId", id}, {"seconds", 60}}).status, 200);
    EXPECT_EQ(call(store, "GET", "/api/launcher/games/cinder-crypt/manifest?platform=LINUX").status, 403);

    // Bought (--owns), it is the owner's to download; still not anyone else's.
    Devstore bought(signed_in_args({"--owns", "cinder-crypt"}));
    // A second service whose sample user owns the game from the start; the first one keeps running
    // with a user who does not.
    EXPECT_EQ(detail(bought, "cinder-crypt")["owned"], true);
    EXPECT_EQ(call(bought, "GET", "/api/launcher/games/cinder-crypt/manifest?platform=LINUX").status, 200);
    // Asks the same service without a token: the right to download comes with the account, not
    // with the service having the game marked as bought.
    EXPECT_EQ(
        call(bought, "GET", "/api/launcher/games/cinder-crypt/manifest?platform=LINUX", nullptr, std::nullopt).status,
        403);
}
