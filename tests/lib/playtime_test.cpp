#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "api/launcher.hpp"
#include "lib/playtime.hpp"
#include "support/polling.hpp"
#include "support/recording_server.hpp"
#include "support/test_app.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using lib::Json;

namespace {

class Playtime : public ::testing::Test {
  protected:
    Playtime() {
        env.set("QUILMOR_API", server.base_url());
        t = std::make_unique<test::TestApp>();
    }

    void add_game(const std::string& slug, const std::string& game_id, uint64_t pending) {
        store::Installed r;
        r.slug = slug;
        r.game_id = game_id;
        r.playtime_seconds = 1000;
        r.pending_playtime = pending;
        t->store->installed_put(r);
    }
    uint64_t pending(const std::string& slug) const { return t->store->installed_get(slug)->pending_playtime; }
    uint64_t saved_pending(const std::string& slug) const {
        return Json::parse(test::read_file(t->data_dir / "installed.json"))[slug]["pendingPlaytime"].get<uint64_t>();
    }
    void run() { lib::sync_playtime(*t->store, api::default_http_options()); }

    // What the store answers for each gameId; the hook runs while the report
    // is in flight, before the answer goes out.
    std::mutex lock;
    std::map<std::string, int> status_for;
    std::function<void(const Json&)> in_flight;
    test::RecordingServer server{[this](const test::SeenRequest& req, httplib::Response& res) {
        const Json body = Json::parse(req.body);
        std::function<void(const Json&)> hook;
        int status = 200;
        {
            std::lock_guard guard(lock);
            hook = in_flight;
            auto it = status_for.find(body["gameId"].get<std::string>());
            if (it != status_for.end()) status = it->second;
        }
        if (hook) hook(body);
        test::reply_json(res, status, "{}");
    }};
    test::EnvGuard env;
    std::unique_ptr<test::TestApp> t;
};

}  // namespace

TEST_F(Playtime, SignedOutSendsAndSavesNothing) {
    add_game("alpha", "g-a", 300);
    run();
    EXPECT_EQ(server.count(), 0u);
    EXPECT_FALSE(fs::exists(t->data_dir / "installed.json"));
    EXPECT_EQ(pending("alpha"), 300u);

    // Signing in does not send by itself; the next run does.
    t->store->set_token(std::string("qlt_player"));
    run();
    ASSERT_EQ(server.count(), 1u);
    EXPECT_EQ(pending("alpha"), 0u);
}

TEST_F(Playtime, EachGameIsReportedInSlugOrderAndOnly200And404Clear) {
    t->store->set_token(std::string("qlt_player"));
    add_game("delta", "g-d", 40);
    add_game("alpha", "g-a", 10);
    add_game("charlie", "g-c", 30);
    add_game("bravo", "g-b", 20);
    add_game("echo", "g-e", 0);
    add_game("foxtrot", "g-f", 60);
    status_for = {{"g-a", 500}, {"g-b", 200}, {"g-c", 404}, {"g-d", 403}, {"g-f", 429}};
    run();

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 5u);
    const char* order[] = {R"({"gameId":"g-a","seconds":10})", R"({"gameId":"g-b","seconds":20})",
                           R"({"gameId":"g-c","seconds":30})", R"({"gameId":"g-d","seconds":40})",
                           R"({"gameId":"g-f","seconds":60})"};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].method, "POST");
        EXPECT_EQ(seen[i].path, "/api/launcher/playtime");
        EXPECT_EQ(seen[i].body, order[i]);
        EXPECT_EQ(seen[i].header("authorization"), "Bearer qlt_player");
    }
    const std::pair<const char*, uint64_t> after[] = {{"alpha", 10}, {"bravo", 0}, {"charlie", 0},
                                                      {"delta", 40}, {"echo", 0},  {"foxtrot", 60}};
    for (const auto& [slug, left] : after) {
        EXPECT_EQ(pending(slug), left) << slug;
        EXPECT_EQ(saved_pending(slug), left) << slug;
        EXPECT_EQ(t->store->installed_get(slug)->playtime_seconds, 1000u) << slug;
    }
}

TEST_F(Playtime, SecondsAddedWhileAReportIsInFlightStayPending) {
    t->store->set_token(std::string("qlt_player"));
    add_game("alpha", "g-a", 120);
    add_game("bravo", "g-b", 50);
    in_flight = [this](const Json& body) {
        // A 30-second run of alpha ends; bravo is uninstalled meanwhile.
        if (body["gameId"] == "g-a")
            t->store->installed_update("alpha", [](store::Installed& r) { r.pending_playtime += 30; });
        if (body["gameId"] == "g-b") t->store->installed_remove("bravo");
    };
    run();
    EXPECT_EQ(pending("alpha"), 30u);
    EXPECT_EQ(saved_pending("alpha"), 30u);
    EXPECT_FALSE(t->store->installed_get("bravo"));
}

TEST_F(Playtime, A401SignsOutAndTheRestIsStillSentWithoutToken) {
    t->store->set_token(std::string("qlt_expired"));
    add_game("alpha", "g-a", 10);
    add_game("bravo", "g-b", 20);
    status_for = {{"g-a", 401}};
    run();
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer qlt_expired");
    EXPECT_FALSE(seen[1].has("authorization"));
    EXPECT_FALSE(t->store->token());
    EXPECT_EQ(pending("alpha"), 10u);
    EXPECT_EQ(pending("bravo"), 0u);
}

TEST_F(Playtime, OfflineKeepsEverySecondForLater) {
    t->store->set_token(std::string("qlt_player"));
    add_game("alpha", "g-a", 10);
    env.set("QUILMOR_API", "http://127.0.0.1:" + std::to_string(test::closed_port()));
    run();
    EXPECT_EQ(pending("alpha"), 10u);
    EXPECT_EQ(saved_pending("alpha"), 10u);
}

TEST_F(Playtime, RunsNeverOverlapAndRequestsMeanwhileMakeExactlyOneMore) {
    t->store->set_token(std::string("qlt_player"));
    add_game("alpha", "g-a", 100);

    std::mutex gate_lock;
    std::condition_variable gate_changed;
    bool open = false;
    int in_flight_now = 0;
    int most_at_once = 0;
    in_flight = [&](const Json&) {
        std::unique_lock guard(gate_lock);
        most_at_once = std::max(most_at_once, ++in_flight_now);
        gate_changed.wait(guard, [&] { return open; });
        --in_flight_now;
    };

    lib::start_playtime_sync(*t->app);
    ASSERT_TRUE(test::wait_until([&] { return server.count() == 1; }));
    // A game ends during the report, then three more requests come.
    t->store->installed_update("alpha", [](store::Installed& r) { r.pending_playtime += 25; });
    for (int i = 0; i < 3; ++i) lib::start_playtime_sync(*t->app);
    {
        std::lock_guard guard(gate_lock);
        open = true;
    }
    gate_changed.notify_all();

    ASSERT_TRUE(test::wait_until([&] { return server.count() == 2 && pending("alpha") == 0; }));
    t->runtime.shutdown();
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, R"({"gameId":"g-a","seconds":100})");
    EXPECT_EQ(seen[1].body, R"({"gameId":"g-a","seconds":25})");
    EXPECT_EQ(most_at_once, 1);
    EXPECT_EQ(saved_pending("alpha"), 0u);
}

TEST_F(Playtime, AFinishedChainLetsTheNextRequestStartAnew) {
    t->store->set_token(std::string("qlt_player"));
    add_game("alpha", "g-a", 5);
    lib::start_playtime_sync(*t->app);
    ASSERT_TRUE(test::wait_until([&] { return pending("alpha") == 0; }));
    add_game("alpha", "g-a", 7);
    // Whether the first chain is still winding down or already gone, this
    // request makes one more run.
    lib::start_playtime_sync(*t->app);
    ASSERT_TRUE(test::wait_until([&] { return pending("alpha") == 0; }));
    EXPECT_EQ(server.seen().back().body, R"({"gameId":"g-a","seconds":7})");
}
