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

#include <nlohmann/json.hpp>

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
// answers nothing, or only the greeting, and then never again.
class StuckLauncher {
  public:
    StuckLauncher(const test::Sandbox& box, bool greets) {
        EXPECT_FALSE(m_lock.take(box / "data", std::chrono::milliseconds(0)));
        const auto folder = box / "run" / std::string(config::app_id);
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        m_listen = os::listen_local(folder / (os::instance_name(box / "data") + ".sock"));
        EXPECT_TRUE(m_listen);
        m_thread = std::thread([this, greets] {
            while (!m_stop) {
                pollfd p{m_listen.get(), POLLIN, 0};
                // Not accepting at all: the kernel still completes the connection.
                if (!greets || ::poll(&p, 1, 50) != 1) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                m_client.reset(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
                os::LineReader reader(65536);
                std::string line;
                if (reader.next(m_client.get(), line, std::chrono::seconds(5)) == os::LineReader::Got::Line) {
                    (void)os::send_all(m_client.get(), "{\"op\":\"ok\"}\n");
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
    const struct {
        bool greets;
        int exit_code;
        const char* says;
    } cases[] = {
        {false, 2, "the launcher is running but did not answer within 2 s"},
        {true, 1, "the launcher stopped answering"},
    };
    for (const auto& c : cases) {
        test::Sandbox box;
        StuckLauncher launcher(box, c.greets);
        const auto r = test::run_cli(box, {"call", "install_cancel", R"({"slug":"quick"})"}, test::refused_api,
                                     beside_launcher_limit);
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
