/*
 * Launches real shell scripts as games through the application's own commands and checks what the
 * game received, which events went out, what was stored and what the server was asked. A fixture
 * joins a sandboxed application, a loopback server for the session and playtime requests, and a
 * guard for environment variables. A test installs a record, sets a token or GAME_ variables if it
 * needs them, launches, and waits for the end event before it reads the game's output file. That
 * wait also matters at the end of a test, since the run's thread uses the application until the
 * event is out.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "lib/games.hpp"
#include "support/loopback_server.hpp"
#include "support/polling.hpp"
#include "support/sandbox.hpp"
#include "support/test_app.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using Json = nlohmann::ordered_json;

namespace {

// A small real game: it writes what it was started with, then exits as told.
constexpr const char* game_script =
    "#!/bin/sh\n"
    "{ echo \"args=$*\"; echo \"api=$QUILMOR_API\"; echo \"id=$QUILMOR_GAME_ID\";"
    " echo \"token=${QUILMOR_PLAYER_TOKEN-unset}\"; echo \"key=${QUILMOR_GAME_KEY-unset}\";"
    " echo \"user=${QUILMOR_USERNAME-unset}\"; echo \"cwd=$(pwd)\"; } > \"$GAME_OUT\"\n"
    "[ -n \"$GAME_SLEEP\" ] && sleep \"$GAME_SLEEP\"\n"
    "[ -n \"$GAME_SIGNAL\" ] && kill -\"$GAME_SIGNAL\" $$\n"
    "exit ${GAME_EXIT:-0}\n";

// The game inherits this process's environment, so setting a GAME_ variable here steers the
// script: where it writes, how long it sleeps, and how it ends.
struct LaunchFixture {
    LaunchFixture() {
        env.set("GAME_OUT", (t.sandbox / "game-out.txt").string());
        // Values left over from the surrounding environment would delay the script or change its
        // exit code.
        env.unset("GAME_SLEEP");
        env.unset("GAME_SIGNAL");
        env.unset("GAME_EXIT");
        // Any slug: the tests look at the path it arrived in.
        server.server().Post("/api/launcher/games/(.+)/session", [this](const httplib::Request& req,
                                                                        httplib::Response& res) {
            // Counted before the delay below, so a test can see that a launch is waiting in the
            // middle of its session request.
            ++session_calls;
            authorization = req.get_header_value("Authorization");
            {
                std::lock_guard g(m_session_lock);
                m_session_target = req.target;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(session_delay_ms));
            // The `extra` member is one the launcher has no use for; it must not upset the reading
            // of the others.
            res.set_content(R"({"token":"game-tok","apiKey":"key-1","username":"ada","extra":5})", "application/json");
        });
        server.server().Post("/api/launcher/playtime", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The body is recorded whatever status follows, so refused reports can be
                // inspected too.
                std::lock_guard g(m_reports_lock);
                m_reports.push_back(req.body);
            }
            res.status = playtime_status;
            res.set_content("{}", "application/json");
        });
        // Both routes are in place before the server starts, and its address is read only after
        // that.
        server.start();
        env.set("QUILMOR_API", server.base_url());
    }

    // Writes the script and stores a record for it. The folder is always my-game, whatever the
    // slug, so an odd slug can be tested without an odd folder. `exe` goes into the record
    // unchecked, which lets tests point it at nothing, at a folder or outside the game.
    void install(const std::string& exe = "bin/game.sh", mode_t mode = 0755, const std::string& slug = "my-game") {
        const auto dir = t.library_dir / "my-game";
        test::write_file(dir / "bin" / "game.sh", game_script);
        ::chmod((dir / "bin" / "game.sh").c_str(), mode);
        store::Installed r;
        r.game_id = "g-42";
        r.slug = slug;
        r.dir = dir.string();
        r.exe = exe;
        t.store->installed_put(r);
    }

    // Waits for the end event of the `nth` run and returns it.
    Json wait_end(size_t nth = 1) {
        // Stays null when the wait runs out, so the caller's own comparisons fail as well as the
        // expectation here.
        Json end;
        EXPECT_TRUE(t.events.wait_for([&](const std::vector<test::RecordedEvent>& all) {
            // The whole event list is searched again on each try, so the count has to start from
            // zero each time.
            size_t ends = 0;
            for (const auto& e : all) {
                if (e.name != "game-state") continue;
                auto p = Json::parse(e.payload);
                if (p["running"] == false && ++ends == nth) {
                    end = p;
                    return true;
                }
            }
            return false;
        }));
        return end;
    }

    // Reads the script's output as name and value pairs. Call it after the end event, when the
    // script has finished writing.
    std::map<std::string, std::string> game_saw() {
        std::map<std::string, std::string> out;
        std::istringstream in(test::read_file(t.sandbox / "game-out.txt"));
        for (std::string line; std::getline(in, line);) {
            // Splits at the first equals sign only: "args=--quilmor-token=game-tok" gives the name
            // "args" and the value "--quilmor-token=game-tok".
            const auto eq = line.find('=');
            out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return out;
    }

    // Declared first and so destroyed last: whatever the guard does to the environment at its end
    // comes after the server and the application are gone.
    test::EnvGuard env;
    test::TestApp t;
    test::LoopbackServer server;
    std::atomic<int> session_calls{0};
    // How long the session handler holds back its answer. Atomic because the test sets it while
    // the server's threads read it.
    std::atomic<int> session_delay_ms{0};
    std::atomic<int> playtime_status{200};
    std::string authorization;
    // Hands out a copy made under the lock, so a test can look through it while the server adds
    // more.
    std::vector<std::string> reports() {
        std::lock_guard g(m_reports_lock);
        return m_reports;
    }
    std::mutex m_reports_lock;
    std::vector<std::string> m_reports;
    // The session request's path and query as sent, not decoded.
    std::string session_target() {
        std::lock_guard g(m_session_lock);
        return m_session_target;
    }
    std::mutex m_session_lock;
    std::string m_session_target;
};

}  // namespace

// Steps through the refusals by replacing the record with one that gets one check further each
// time.
TEST(Launch, RefusalsComeInOrderAndChangeNothing) {
    LaunchFixture f;
    EXPECT_EQ(f.t.call("launch", R"({"slug":"my-game"})").text, "Not installed");

    f.install("");
    // Takes the slug as a running game would. The record has an empty launch file too, so the
    // answer shows that the running check comes before the launch file check.
    ASSERT_TRUE(f.t.app->running.reserve("my-game"));
    EXPECT_EQ(f.t.call("launch", R"({"slug":"my-game"})").text, "Already running");
    f.t.app->running.release("my-game");
    EXPECT_EQ(f.t.call("launch", R"({"slug":"my-game"})").text,
              "No executable found in this build. Ask the developer to set the launch file in the game editor.");

    f.install("bin/deleted.sh");
    EXPECT_EQ(f.t.call("launch", R"({"slug":"my-game"})").text, "Game files are missing – reinstall the game.");

    f.install("bin");  // a folder passes the existence test but cannot be started
    auto a = f.t.call("launch", R"({"slug":"my-game"})");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text.rfind("Could not start the game: ", 0), 0u) << a.text;
    // The operating system's error number must be in the message, whose exact wording is left
    // open.
    EXPECT_NE(a.text.find(" (os error "), std::string::npos) << a.text;

    // The failed start must give its reservation back, or the slug would count as running and
    // could not be launched again.
    EXPECT_EQ(f.t.call("running").text, "[]");
    EXPECT_TRUE(f.t.events.all().empty());
    EXPECT_EQ(f.session_calls, 0);
}

// A record's launch file that leads out of the game's folder, by its name or
// through a link, is neither made executable nor run.
TEST(Launch, ALaunchFileOutsideTheGamesFolderIsRefusedAndLeftAlone) {
    LaunchFixture f;
    const fs::path victim = f.t.sandbox / "outside" / "victim.sh";
    // The script leaves a file beside itself when run, so even a start that is reported as refused
    // would show.
    test::write_file(victim, "#!/bin/sh\ntouch \"$0.ran\"\n");
    ::chmod(victim.c_str(), 0644);
    const fs::path game = f.t.library_dir / "my-game";
    fs::create_directories(game);
    fs::create_symlink(victim, game / "link.sh");
    // The ways out are a climbing relative path, an absolute path, a climb hidden behind a real
    // folder, a symbolic link inside the game's folder, and a Windows path with a drive letter.
    for (const std::string& exe :
         std::vector<std::string>{"../../outside/victim.sh", victim.string(), "bin/../../../outside/victim.sh",
                                  "link.sh", "C:\\outside\\victim.sh"}) {
        SCOPED_TRACE(exe);
        f.install(exe);
        const auto a = f.t.call("launch", R"({"slug":"my-game"})");
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.text, "The game’s launch file lies outside its folder, so it was not started. Reinstall the game.");
    }
    // A launch adds a missing execute bit to the game's file, as the 0644 install in the next test
    // relies on. The folder check must therefore come before that step, or the outside file would
    // be changed even though it is not run.
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_FALSE(fs::exists(victim.string() + ".ran"));
    EXPECT_EQ(f.session_calls, 0);
}

TEST(Launch, SignedOutTheGameGetsOnlyTheApiAndItsIdAndNoRequestIsMade) {
    LaunchFixture f;
    f.install("bin/game.sh", 0644);  // unpacked without its execute bit
    auto a = f.t.call("launch", R"({"slug":"my-game"})");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "null");
    auto end = f.wait_end();
    auto saw = f.game_saw();
    EXPECT_EQ(saw["args"], "");
    // The game gets the address of the game API under the server's base, not the bare base the
    // launcher itself was given.
    EXPECT_EQ(saw["api"], f.server.base_url() + "/api/game/v1");
    EXPECT_EQ(saw["id"], "g-42");
    // The script prints "unset" only for a variable that is not defined; one passed as an empty
    // string would print nothing and fail here.
    EXPECT_EQ(saw["token"], "unset");
    EXPECT_EQ(saw["key"], "unset");
    EXPECT_EQ(saw["user"], "unset");
    // The working directory is the folder of the launch file, not the top folder of the game.
    EXPECT_EQ(saw["cwd"], (f.t.library_dir / "my-game" / "bin").string());
    EXPECT_EQ(f.session_calls, 0);
    EXPECT_EQ(end["exitCode"], 0);

    // Start and end events, in order, with their members in order.
    auto events = f.t.events.all();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].payload, R"({"slug":"my-game","running":true,"gameId":"g-42"})");
    std::vector<std::string> keys;
    // The ordered JSON type keeps members as they stood in the payload, so this list shows their
    // order in the event text.
    for (auto it = end.begin(); it != end.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"slug", "running", "seconds", "exitCode"}));
}

TEST(Launch, SignedInTheGameGetsItsCredentialsInEnvironmentAndArgument) {
    LaunchFixture f;
    f.install();
    // A stored token is what makes the launch ask the server for a session.
    f.t.store->set_token("qlt_user-token");
    ASSERT_TRUE(f.t.call("launch", R"({"slug":"my-game"})").ok);
    f.wait_end();
    auto saw = f.game_saw();
    EXPECT_EQ(saw["args"], "--quilmor-token=game-tok");
    EXPECT_EQ(saw["token"], "game-tok");
    EXPECT_EQ(saw["key"], "key-1");
    EXPECT_EQ(saw["user"], "ada");
    // The user's token goes to the server in this header, while the values the game saw above come
    // from the session answer.
    EXPECT_EQ(f.authorization, "Bearer qlt_user-token");
    // The launcher's own environment never carried the secrets.
    EXPECT_EQ(std::getenv("QUILMOR_PLAYER_TOKEN"), nullptr);
}

// A slug reaches the session path as the one segment it is: a "?" must not
// start a query, nor a "%" an escape of its own.
TEST(Launch, TheSlugGoesIntoTheSessionPathPercentEncoded) {
    LaunchFixture f;
    // Expected piece by piece: "?" becomes %3F, the space %20, and "%" becomes %25, so the "%2e"
    // in the slug arrives as "%252e" and is not read as a dot.
    const std::string slug = "a?b c%2e";
    f.install("bin/game.sh", 0755, slug);
    f.t.store->set_token("qlt_user-token");
    Json args = Json::object();
    args["slug"] = slug;
    ASSERT_TRUE(f.t.call("launch", args.dump()).ok);
    f.wait_end();
    EXPECT_EQ(f.session_target(), "/api/launcher/games/a%3Fb%20c%252e/session");
    EXPECT_EQ(f.game_saw()["token"], "game-tok");
}

// A normal end reports the script's own code. An end by signal reports the negated signal number:
// SEGV is 11 and gives -11, TERM is 15 and gives -15.
TEST(Launch, ExitCodesOfNormalEndsAndSignals) {
    const struct {
        const char* var;
        const char* value;
        int exit_code;
    } cases[] = {{"GAME_EXIT", "3", 3}, {"GAME_SIGNAL", "SEGV", -11}, {"GAME_SIGNAL", "TERM", -15}};
    for (const auto& c : cases) {
        // A new fixture for each case clears the previous GAME_ variable and starts with an empty
        // event list, so the first end event belongs to this run.
        LaunchFixture f;
        f.install();
        f.env.set(c.var, c.value);
        ASSERT_TRUE(f.t.call("launch", R"({"slug":"my-game"})").ok);
        EXPECT_EQ(f.wait_end()["exitCode"], c.exit_code) << c.var << "=" << c.value;
    }
}

TEST(Launch, AZeroSecondRunStillSetsLastPlayedAt) {
    LaunchFixture f;
    f.install();
    // Taken in whole seconds before the launch, so the later comparison also holds when both fall
    // in the same second.
    const auto before = static_cast<uint64_t>(std::time(nullptr));
    ASSERT_TRUE(f.t.call("launch", R"({"slug":"my-game"})").ok);
    auto end = f.wait_end();
    EXPECT_EQ(end["seconds"], 0);
    auto r = f.t.store->installed_get("my-game");
    EXPECT_EQ(r->playtime_seconds, 0u);
    EXPECT_EQ(r->pending_playtime, 0u);
    EXPECT_GE(r->last_played_at, before);
    // The time must have reached the file on disk, not just the store's memory.
    EXPECT_NE(
        test::read_file(f.t.data_dir / "installed.json").find("\"lastPlayedAt\": " + std::to_string(r->last_played_at)),
        std::string::npos);
}

TEST(Launch, PlaytimeIsAddedKeptPendingWhenRefusedAndReportedWhenAccepted) {
    LaunchFixture f;
    f.install();
    f.t.store->set_token("qlt_user-token");
    f.playtime_status = 500;
    // Long enough for at least one whole second to be counted, since fractions are dropped.
    f.env.set("GAME_SLEEP", "1.2");
    ASSERT_TRUE(f.t.call("launch", R"({"slug":"my-game"})").ok);
    // The launch answers while the game is still sleeping, so the slug is listed as running here.
    EXPECT_EQ(f.t.call("running").text, R"(["my-game"])");
    auto end = f.wait_end();
    const uint64_t seconds = end["seconds"].get<uint64_t>();
    EXPECT_GE(seconds, 1u);
    // The report after the run was refused: the seconds stay pending.
    ASSERT_TRUE(test::wait_until([&] { return !f.reports().empty(); }));
    auto r = f.t.store->installed_get("my-game");
    EXPECT_EQ(r->playtime_seconds, seconds);
    // The total and the pending seconds are kept apart: a refused report leaves both at the run's
    // length.
    EXPECT_EQ(r->pending_playtime, seconds);
    EXPECT_EQ(f.reports().front(), R"({"gameId":"g-42","seconds":)" + std::to_string(seconds) + "}");
    EXPECT_EQ(f.t.call("running").text, "[]");

    // The next run's report is accepted and takes both runs' seconds.
    f.playtime_status = 200;
    f.env.unset("GAME_SLEEP");
    ASSERT_TRUE(f.t.call("launch", R"({"slug":"my-game"})").ok);
    // The second run may last 0 seconds, yet a report must still go out for the seconds left from
    // the first; pending reaches 0 only once they are accepted.
    ASSERT_TRUE(test::wait_until([&] { return f.t.store->installed_get("my-game")->pending_playtime == 0; }));
    // At least, not equal, because the second run may add time of its own.
    EXPECT_GE(f.t.store->installed_get("my-game")->playtime_seconds, seconds);
    // The report goes out before the end event: the run's thread still uses
    // the application until that event is out.
    f.wait_end(2);
}

TEST(Launch, TwoQuickLaunchesStartOneProcess) {
    LaunchFixture f;
    f.install();
    f.t.store->set_token("qlt_user-token");
    f.session_delay_ms = 300;  // the first launch is still waiting for its credentials
    f.env.set("GAME_SLEEP", "0.5");
    test::CallAnswer first;
    // The first launch needs its own thread because the call blocks until the session answer
    // arrives. `first` is read only after the join.
    std::thread racer([&] { first = f.t.call("launch", R"({"slug":"my-game"})"); });
    // No ASSERT here: the racer must be joined whatever happens.
    EXPECT_TRUE(test::wait_until([&] { return f.session_calls > 0; }));
    // The first launch has sent its session request but started no process yet. The refusal shows
    // that the slug is reserved before the request, not when the process starts.
    auto second = f.t.call("launch", R"({"slug":"my-game"})");
    racer.join();
    EXPECT_TRUE(first.ok) << first.text;
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.text, "Already running");
    f.wait_end();
    int starts = 0;
    // Each start event adds 1, so a second process would raise the sum even if its launch call had
    // been refused.
    for (const auto& e : f.t.events.all()) starts += e.payload.find("\"running\":true") != std::string::npos;
    EXPECT_EQ(starts, 1);
}

TEST(Launch, SessionSecondsUseAClockThatStopsDuringSleep) {
    // Both values are nanoseconds: 7,999,999,999 - 5,000,000,000 = 2,999,999,999, which is cut
    // down to 2 whole seconds.
    EXPECT_EQ(lib::session_seconds(5'000'000'000, 7'999'999'999), 2u);
    // An end before the start gives 0 instead of wrapping round to a huge unsigned number.
    EXPECT_EQ(lib::session_seconds(5'000'000'000, 4'000'000'000), 0u);
    EXPECT_EQ(lib::session_seconds(0, 999'999'999), 0u);
}

// Stop asks the game's process group to end, and ends it when it does not
// within the grace period.
TEST(Launch, StopEndsTheGameAndKillsOneThatIgnoresBeingAsked) {
    // The plain script dies of TERM, signal 15. The other ignores TERM, and its sleep inherits
    // that, so only KILL, signal 9, ends it. Both would otherwise run for 30 seconds, far past the
    // time allowed below.
    const struct {
        const char* script;
        int exit_code;
        bool waits_for_grace;
    } cases[] = {
        {"#!/bin/sh\nsleep 30\n", -15, false},
        {"#!/bin/sh\ntrap '' TERM\nsleep 30\n", -9, true},
    };
    for (const auto& c : cases) {
        LaunchFixture f;
        f.install();
        // Replaces the usual script, so these games write no output file and only the end event
        // tells how they ended.
        test::write_file(f.t.library_dir / "my-game" / "bin" / "game.sh", c.script);
        EXPECT_EQ(f.t.call("stop", R"({"slug":"my-game"})").text, "Not running");
        ASSERT_TRUE(f.t.call("launch", R"({"slug":"my-game"})").ok);
        // Time for the shell to set its trap before it is asked.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto asked = std::chrono::steady_clock::now();
        const auto stopped = f.t.call("stop", R"({"slug":"my-game"})");
        const auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_TRUE(stopped.ok) << stopped.text;
        EXPECT_EQ(f.wait_end()["exitCode"], c.exit_code) << c.script;
        // The stop call itself must last through the grace period for the game that ignores TERM,
        // and return sooner for the one that obeys.
        EXPECT_EQ(took >= lib::stop_grace, c.waits_for_grace) << c.script;
        // The three extra seconds leave room for a slow machine while still catching a stop that
        // waits for the script to finish.
        EXPECT_LT(took, lib::stop_grace + std::chrono::seconds(3)) << c.script;
        EXPECT_EQ(f.t.call("running").text, "[]");
    }
}
