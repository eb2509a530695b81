// The builds the service packs and hands out: real archives holding the demo
// game, announced with their true size and SHA-256, downloadable in ranges,
// and breakable on purpose with the fault options.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "devstore_fixture.hpp"

using namespace devstore_test;

namespace {

// Both patterns accept lower-case hex only. They go through regex_match, which must consume the
// whole text, so a longer id or a stray trailing character fails.
const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
const std::regex sha256_text("[0-9a-f]{64}");

// The sample user owns every game sold to owners only, so that every build can be looked at.
std::vector<std::string> owning_everything() { return signed_in_args({"--owns", "cinder-crypt"}); }

// Walks the LINUX catalogue and checks each build three ways: the manifest against the catalogue
// entry, the downloaded bytes against the manifest, and the unpacked entries against the demo
// program on disk. The counters filled on the way prove at the end that each kind of build was
// met.
TEST(Builds, LinuxBuildsHoldTheDemoGameWithTrueSizeAndHash) {
    Devstore store(owning_everything());
    const std::string game_program = read_file(QUILMOR_DEMO_GAME_BIN);
    // An empty or cut-off program file would make the byte comparisons below meaningless, so the
    // test stops here.
    ASSERT_GT(game_program.size(), 1000u);
    auto linux_games = call(store, "GET", "/api/launcher/catalog?platform=LINUX", nullptr, std::nullopt).data["games"];
    // Three games are the least that can cover the three archive kinds required after the loop.
    ASSERT_GE(linux_games.size(), 3u);

    std::set<std::string> kinds;
    int with_hint = 0, without_hint = 0;
    for (const auto& g : linux_games) {
        const std::string slug = g["slug"];
        SCOPED_TRACE(slug);
        Json m = manifest(store, slug, "LINUX", sample_token);
        EXPECT_TRUE(std::regex_match(m["buildId"].get<std::string>(), uuid)) << m["buildId"];
        EXPECT_TRUE(std::regex_match(m["sha256"].get<std::string>(), sha256_text)) << m["sha256"];
        EXPECT_EQ(m["gameId"], g["id"]);
        EXPECT_EQ(m["title"], g["title"]);
        EXPECT_EQ(m["platform"], "LINUX");
        std::string url = m["url"];
        // The download below uses this address, so a URL that points elsewhere ends the test
        // instead of being fetched.
        ASSERT_TRUE(url.starts_with(store.base_url() + "/")) << url;
        EXPECT_TRUE(url.ends_with("/" + m["fileName"].get<std::string>())) << url;

        std::string bytes = download(store, url);
        EXPECT_EQ(bytes.size(), m["sizeBytes"].get<std::uint64_t>());
        EXPECT_EQ(sha256_hex(bytes), m["sha256"]);

        // The detail page lists the same build.
        auto detail = call(store, "GET", "/api/launcher/games/" + slug, nullptr, std::nullopt).data;
        // One entry that matches in id, platform and size is enough; the page may list builds for
        // other platforms too.
        bool listed = false;
        for (const auto& b : detail["builds"])
            listed |= b["id"] == m["buildId"] && b["platform"] == "LINUX" && b["sizeBytes"] == m["sizeBytes"];
        EXPECT_TRUE(listed) << detail["builds"].dump();

        std::string kind = m["archive"];
        kinds.insert(kind);
        // The launch hint is optional. A missing one reads as empty text and is counted as
        // "without hint".
        std::string hint = m.value("launch", "");
        (hint.empty() ? without_hint : with_hint)++;
        // A single-file build has no archive to list. Its bytes must equal the program, and the
        // entry checks below are skipped.
        if (kind == "file") {
            EXPECT_EQ(sha256_hex(bytes), sha256_hex(game_program)) << "a single-file build is the demo game itself";
            continue;
        }
        auto entries = list_archive(bytes);
        // Without a hint there is nothing to find, so hint_found starts out true for those builds.
        bool has_game = false, hint_found = hint.empty();
        for (const auto& e : entries) {
            if (e.data == game_program) {
                has_game = true;
                // All bits of 0755 must be set, so a mode of 0644 fails here: 0644 & 0755 is 0644.
                EXPECT_EQ(e.perm & 0755, 0755u) << e.path << " must be executable";
            }
            // The launcher looks for the hint at the top and one folder down.
            auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
            // Depth is the number of slashes. For a hint "bin/game" (1), the entries "bin/game"
            // and "Top/bin/game" (2) match, while "a/b/bin/game" (3) lies too deep.
            if (!hint.empty() && (e.path == hint || (e.path.ends_with("/" + hint) && depth(e.path) == depth(hint) + 1)))
                hint_found = true;
            // The mask joins 07000 with the write bits 022. A mode of 0755 leaves 0, while 0775
            // leaves 020 and fails.
            EXPECT_EQ(e.perm & 07022, 0u) << e.path << ": no set-id or group/world-writable bits";
        }
        EXPECT_TRUE(has_game);
        EXPECT_TRUE(hint_found) << "launch hint " << hint << " names no entry";
    }
    // Without these three checks the loop could pass while one of its branches never ran, for
    // example if the catalogue lost its last single-file build.
    EXPECT_TRUE(kinds.count("zip") && kinds.count("tar.gz") && kinds.count("file")) << kinds.size();
    EXPECT_GT(with_hint, 0);
    EXPECT_GT(without_hint, 0);
}

TEST(Builds, OneTarGzHasASingleTopFolder) {
    Devstore store;
    Json m = manifest(store, "star-garden");
    ASSERT_EQ(m["archive"], "tar.gz");
    EXPECT_FALSE(m.contains("launch"));
    std::set<std::string> tops;
    // A path without a slash makes find return npos, and substr then keeps the whole path. A stray
    // file beside the folder would therefore show up as a second top.
    for (const auto& e : list_archive(download(store, m["url"]))) tops.insert(e.path.substr(0, e.path.find('/')));
    EXPECT_EQ(tops, std::set<std::string>{"StarGarden-2.1.0"});
}

// Asks for the catalogue without a platform filter and follows each detail page to a manifest and
// then to the bytes. All three must agree on the build.
TEST(Builds, EveryListedBuildOfEveryPlatformCanBeFetched) {
    Devstore store(owning_everything());
    auto games = call(store, "GET", "/api/launcher/catalog", nullptr, std::nullopt).data["games"];
    int builds = 0;
    for (const auto& g : games) {
        auto detail =
            call(store, "GET", "/api/launcher/games/" + g["slug"].get<std::string>(), nullptr, std::nullopt).data;
        for (const auto& b : detail["builds"]) {
            SCOPED_TRACE(g["slug"].get<std::string>() + " " + b["platform"].get<std::string>());
            Json m = manifest(store, g["slug"], b["platform"], sample_token);
            EXPECT_EQ(m["buildId"], b["id"]);
            std::string bytes = download(store, m["url"]);
            EXPECT_EQ(bytes.size(), b["sizeBytes"].get<std::uint64_t>());
            EXPECT_EQ(sha256_hex(bytes), m["sha256"]);
            ++builds;
        }
    }
    // Guards against a catalogue or build list that comes back empty, which would let the loops
    // pass without checking anything.
    EXPECT_GE(builds, 10);
}

// The inner scopes end the first service before the second starts, so the two manifests come from
// separate runs.
TEST(Builds, ManifestsAreStableAcrossRestarts) {
    Json first, second;
    {
        Devstore store;
        first = manifest(store, "ember-drift");
    }
    {
        Devstore store;
        second = manifest(store, "ember-drift");
    }
    EXPECT_EQ(first["buildId"], second["buildId"]) << "a restart must not look like a game update";
    EXPECT_EQ(first["sha256"], second["sha256"]);
}

TEST(Builds, ManifestNeedsAKnownPlatform) {
    Devstore store;
    // Leaving the platform out is a bad request (400). Naming a platform the game has no build for
    // is a missing build (404), as with moonmoth on WINDOWS.
    EXPECT_EQ(call(store, "GET", "/api/launcher/games/ember-drift/manifest", nullptr, std::nullopt).status, 400);
    auto none = call(store, "GET", "/api/launcher/games/moonmoth/manifest?platform=WINDOWS", nullptr, std::nullopt);
    EXPECT_EQ(none.status, 404);
    EXPECT_TRUE(none.data["error"].is_string());
}

TEST(Builds, RangeRequestsAnswer206OrAnUnsatisfiable416) {
    Devstore store;
    Json m = manifest(store, "ember-drift");
    const std::string whole = download(store, m["url"]);
    const std::uint64_t size = whole.size();
    // The test client is already tied to the base URL, so only the path that follows it is passed
    // on.
    const std::string path = m["url"].get<std::string>().substr(store.base_url().size());
    struct Case {
        std::string range;
        int status;
        std::uint64_t first, last;  // expected body, inclusive, for 206
    };
    // The expectations derive from the real size. For 1000 bytes, "bytes=-10" means 990 to 999, an
    // end past the file is clipped to 999, and a start at 1000 is already unsatisfiable. A list of
    // several ranges gets the whole file with 200.
    const std::vector<Case> cases = {
        {"bytes=0-99", 206, 0, 99},
        {"bytes=100-", 206, 100, size - 1},
        {"bytes=-10", 206, size - 10, size - 1},
        {"bytes=" + std::to_string(size - 1) + "-", 206, size - 1, size - 1},
        {"bytes=0-" + std::to_string(size + 5000), 206, 0, size - 1},
        {"bytes=" + std::to_string(size) + "-", 416, 0, 0},
        {"bytes=" + std::to_string(size + 100) + "-" + std::to_string(size + 200), 416, 0, 0},
        {"bytes=0-0,5-9", 200, 0, size - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto r = store.client().Get(path, {{"Range", c.range}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        if (c.status == 206) {
            EXPECT_EQ(r->get_header_value("Content-Range"),
                      "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(size));
            // Both ends are inclusive, hence the + 1: 0 to 99 is 100 bytes.
            EXPECT_EQ(r->body.size(), c.last - c.first + 1);
            EXPECT_EQ(sha256_hex(r->body), sha256_hex(whole.substr(c.first, c.last - c.first + 1)));
        } else if (c.status == 416) {
            EXPECT_EQ(r->get_header_value("Content-Range"), "bytes */" + std::to_string(size));
            // With exceptions switched off, a body that is not JSON parses to a discarded value.
            // That value contains nothing, so the check fails without throwing.
            EXPECT_TRUE(Json::parse(r->body, nullptr, false).contains("error"));
        } else {
            EXPECT_EQ(sha256_hex(r->body), sha256_hex(whole));
        }
    }
}

TEST(Builds, IgnoreRangeSendsTheWholeFile) {
    Devstore store({"--ignore-range"});
    Json m = manifest(store, "ember-drift");
    // The range is valid and would get a 206 without the option. Here it must be disregarded, not
    // refused.
    auto r = store.client().Get(m["url"].get<std::string>().substr(store.base_url().size()), {{"Range", "bytes=100-"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), m["sizeBytes"].get<std::uint64_t>());
    EXPECT_EQ(sha256_hex(r->body), m["sha256"]);
}

TEST(Builds, DropAfterCutsEachDownloadAndResumingCompletesIt) {
    const std::uint64_t cut = 10000;
    Devstore store({"--drop-after", std::to_string(cut)});
    Json m = manifest(store, "ember-drift");
    const std::uint64_t size = m["sizeBytes"];
    // More than two cuts means at least three responses, so one of the resumed pieces is itself
    // cut off again.
    ASSERT_GT(size, 2 * cut);
    const std::string path = m["url"].get<std::string>().substr(store.base_url().size());

    std::string got;
    int responses = 0;
    // The limit of 100 ends the loop if the service stops sending bytes. With this cut it leaves
    // room for builds of up to 1,000,000 bytes.
    while (got.size() < size && responses < 100) {
        ++responses;
        std::string piece;
        httplib::Headers headers;
        if (!got.empty()) headers.emplace("Range", "bytes=" + std::to_string(got.size()) + "-");
        // The receiver keeps the bytes as they arrive, because a broken transfer yields no
        // response object to read them from. Returning true asks for more.
        auto r = store.client().Get(path, headers, [&](const char* data, std::size_t n) {
            piece.append(data, n);
            return true;
        });
        // With 25000 bytes, the pieces start at 0, 10000 and 20000. Only at 20000 does adding the
        // cut reach the size, so only that transfer may succeed.
        bool last = got.size() + cut >= size;
        EXPECT_EQ(static_cast<bool>(r), last) << "only the last piece arrives whole";
        EXPECT_EQ(piece.size(), std::min<std::uint64_t>(cut, size - got.size()));
        got += piece;
    }
    // Division rounded up: 25000 bytes give 34999 / 10000 = 3 responses, and exactly 30000 bytes
    // give 3 as well.
    EXPECT_EQ(responses, static_cast<int>((size + cut - 1) / cut));
    EXPECT_EQ(sha256_hex(got), m["sha256"]);
}

TEST(Builds, FailAnswersTheChosenStatusForAPathOrAPrefix) {
    // Covers both ways of writing the option. In the joined form the first equals sign ends the
    // option name and the last one precedes the status.
    Devstore store({"--fail", "/api/launcher/home=500", "--fail", "/builds/*=503", "--fail=/api/launcher/catalog=429"});
    auto home = call(store, "GET", "/api/launcher/home", nullptr, std::nullopt);
    EXPECT_EQ(home.status, 500);
    EXPECT_TRUE(home.data["error"].is_string());
    EXPECT_EQ(call(store, "GET", "/api/launcher/catalog", nullptr, std::nullopt).status, 429);
    EXPECT_EQ(call(store, "GET", "/api/launcher/catalog/", nullptr, std::nullopt).status, 404) << "exact paths only";
    // No rule covers the manifest's path, so it still answers and supplies the address of a build
    // that must fail.
    Json m = manifest(store, "ember-drift");
    auto r = store.client().Get(m["url"].get<std::string>().substr(store.base_url().size()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
}

TEST(Builds, DelayHoldsEveryAnswer) {
    Devstore store({"--delay-ms", "400"});
    // Taken after the service is up, so its start-up time cannot stand in for the delay.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call(store, "GET", "/api/launcher/home", nullptr, std::nullopt).status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
}

TEST(Builds, BigBuildAddsAGameOfTheAskedSize) {
    Devstore store({"--big-build-mib", "3"});
    Json m = manifest(store, "colossus-benchmark");
    // The archive must be larger than its 3 MiB payload (3145728 bytes), so packing may not shrink
    // the data.
    EXPECT_GT(m["sizeBytes"].get<std::uint64_t>(), 3u * 1024 * 1024);
    std::string bytes = download(store, m["url"]);
    EXPECT_EQ(sha256_hex(bytes), m["sha256"]);
    bool found = false;
    for (const auto& e : list_archive(bytes)) {
        if (e.path == "data/colossus.pak") {
            found = true;
            EXPECT_EQ(e.data.size(), 3u * 1024 * 1024);
        }
    }
    EXPECT_TRUE(found);
    // Without the option there is no such game.
    Devstore plain;
    EXPECT_EQ(call(plain, "GET", "/api/launcher/games/colossus-benchmark", nullptr, std::nullopt).status, 404);
}

}  // namespace
