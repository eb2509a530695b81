// The command line beside a running launcher: a launcher that does not answer,
// or stops answering in the middle of a command, never holds the command up.
// And a game's exit code is what `play --wait` exits with.
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/forward.hpp"
#include "os/config.hpp"
#include "os/data_lock.hpp"
#include "os/local_socket.hpp"
#include "support/cli_run.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

using namespace quilmor;

namespace {

// A command beside a launcher ends within this, whatever the launcher does.
constexpr std::chrono::seconds beside_launcher_limit{20};

// A launcher that holds the data folder and listens on its socket, but
// answers nothing; or only the greeting, and then never again; or only the
// calls, as one whose main loop stopped does (calls that need none are
// answered on the socket's own thread).
class StuckLauncher {
  public:
    enum class Answers { Nothing, Greeting, Calls };
    StuckLauncher(const test::Sandbox& box, Answers answers) {
        EXPECT_FALSE(m_lock.take(box / "data", std::chrono::milliseconds(0)));
        const auto folder = box / "run" / std::string(config::app_id);
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        m_listen = os::listen_local(folder / (os::instance_name(box / "data") + ".sock"));
        EXPECT_TRUE(m_listen);
        m_thread = std::thread([this, answers] {
            while (!m_stop) {
                pollfd p{m_listen.get(), POLLIN, 0};
                // Not accepting at all: the kernel still completes the connection.
                if (answers == Answers::Nothing || ::poll(&p, 1, 50) != 1) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                m_client.reset(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
                os::LineReader reader(65536);
                std::string line;
                if (answers == Answers::Greeting) {
                    if (reader.next(m_client.get(), line, std::chrono::seconds(5)) == os::LineReader::Got::Line) {
                        (void)os::send_all(m_client.get(), "{\"op\":\"ok\"}\n");
                    }
                    continue;
                }
                while (!m_stop) {
                    const auto got = reader.next(m_client.get(), line, std::chrono::milliseconds(100));
                    if (got == os::LineReader::Got::TimedOut) continue;
                    if (got != os::LineReader::Got::Line) break;
                    const auto request = lib::forward::parse_request(line);
                    if (!request || !std::holds_alternative<lib::forward::Call>(*request)) continue;
                    const auto& call = std::get<lib::forward::Call>(*request);
                    (void)os::send_all(m_client.get(), lib::forward::reply_line(call.id, true, "null"));
                }
            }
        });
    }
    ~StuckLauncher() {
        m_stop = true;
        m_thread.join();
    }
    StuckLauncher(const StuckLauncher&) = delete;
    StuckLauncher& operator=(const StuckLauncher&) = delete;

  private:
    os::DataLock m_lock;
    os::UniqueFd m_listen;
    os::UniqueFd m_client;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

TEST(CliThroughTheLauncher, ALauncherThatDoesNotAnswerIsGivenUpOnWithAMessage) {
    using Answers = StuckLauncher::Answers;
    const struct {
        Answers answers;
        std::vector<std::string> args;
        int exit_code;
        const char* says;
    } cases[] = {
        {Answers::Nothing,
         {"call", "install_cancel", R"({"slug":"quick"})"},
         2,
         "the launcher is running but did not answer within 2 s"},
        {Answers::Greeting, {"call", "install_cancel", R"({"slug":"quick"})"}, 1, "the launcher stopped answering"},
        // It took the install: what it started may go on, so this is no refusal to retry.
        {Answers::Calls, {"install", "quick"}, 1, "the launcher stopped answering"},
    };
    for (const auto& c : cases) {
        test::Sandbox box;
        StuckLauncher launcher(box, c.answers);
        const auto r = test::run_cli(box, c.args, test::refused_api, beside_launcher_limit);
        EXPECT_FALSE(r.timed_out) << c.says;
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The 2 s of patience, and not much more.
        EXPECT_LT(r.took, std::chrono::seconds(6)) << c.says;
        EXPECT_FALSE(std::filesystem::exists(box / "data" / "installed.json"));
    }
}

TEST(CliPlay, WaitExitsWithTheGamesExitCode) {
    const struct {
        const char* script;
        int exit_code;
    } cases[] = {
        {"exit 0", 0},
        {"exit 7", 7},
        {"kill -TERM $$", 128 + 15},
    };
    for (const auto& c : cases) {
        test::Sandbox box;
        const auto dir = box / "library" / "quick";
        std::filesystem::create_directories(dir);
        test::write_file(dir / "quick.sh", std::string("#!/bin/sh\n") + c.script + "\n");
        std::filesystem::permissions(dir / "quick.sh", std::filesystem::perms::owner_all);
        nlohmann::ordered_json installed;
        installed["quick"] = {
            {"gameId", "g_quick"},  {"slug", "quick"},     {"title", "Quick"},     {"version", "1.0.0"},
            {"buildId", "b1"},      {"platform", "LINUX"}, {"dir", dir.string()},  {"exe", "quick.sh"},
            {"sizeBytes", 20},      {"installedAt", 1},    {"playtimeSeconds", 0}, {"lastPlayedAt", 0},
            {"pendingPlaytime", 0}, {"coverUrl", nullptr}, {"coverGradient", ""},  {"glyph", ""}};
        test::write_file(box / "data" / "installed.json", installed.dump(2));
        const auto waited = test::run_cli(box, {"play", "quick", "--wait"}, test::refused_api, beside_launcher_limit);
        EXPECT_EQ(waited.exit_code, c.exit_code) << c.script << ": " << waited.err;
        // Without --wait the command's own status is 0 whatever the game's.
        const auto plain = test::run_cli(box, {"play", "quick"}, test::refused_api, beside_launcher_limit);
        EXPECT_EQ(plain.exit_code, 0) << c.script << ": " << plain.err;
    }
}
