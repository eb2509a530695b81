#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "lib/forward.hpp"
#include "os/local_socket.hpp"
#include "shell/single_instance.hpp"
#include "support/sandbox.hpp"

using namespace quilmor;
namespace fwd = lib::forward;

namespace {

// Runs the main loop (where the socket answers) until `ready` or 10 s.
template <class Ready>
void pump_until(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Sends `lines` as one client and collects the answers up to the first that
// is not "alive", one per line sent (or until the launcher closes).
std::vector<std::string> exchange(const std::filesystem::path& socket, const std::vector<std::string>& lines) {
    auto answers = std::async(std::launch::async, [&] {
        std::vector<std::string> out;
        const os::UniqueFd fd = os::connect_local(socket);
        if (!fd) return out;
        os::LineReader reader(fwd::max_answer_bytes);
        for (const auto& line : lines) {
            if (!os::send_all(fd.get(), line)) break;
            std::string answer;
            do {
                if (reader.next(fd.get(), answer, std::chrono::seconds(5)) != os::LineReader::Got::Line) return out;
            } while (answer == "{\"op\":\"alive\"}");
            out.push_back(answer);
        }
        return out;
    });
    pump_until([&] { return answers.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return answers.get();
}

struct Served {
    int shown = 0;
    std::vector<std::string> links;
    std::vector<std::string> calls;
};

shell::InstanceSocket::Handlers handlers_for(Served& served) {
    return {[&served] { ++served.shown; }, [&served](const std::string& url) { served.links.push_back(url); },
            [&served](const fwd::Call& call, lib::Reply reply) {
                served.calls.push_back(call.window + " " + call.command + " " + call.args_json);
                reply(true, "{\"done\":true}");
            }};
}

// A launcher's socket in a sandbox, answering on the main loop and noting
// what it was asked.
struct Listening {
    explicit Listening(std::string name = "instance-test") : name(std::move(name)) {
        EXPECT_EQ(socket.claim(), shell::InstanceSocket::Claim::First);
        socket.serve(handlers_for(served));
    }
    std::filesystem::path path() const { return box / "run" / (name + ".sock"); }

    std::string name;
    test::Sandbox box;
    Served served;
    shell::InstanceSocket socket{box / "run", name};
};

}  // namespace

TEST(InstanceSocket, AnswersWellFormedRequestsAndRefusesTheRestWithoutActing) {
    Listening launcher;
    const auto path = launcher.path();
    const Served& served = launcher.served;

    const auto answers = exchange(path, {
                                            "{\"op\":\"show\"}\n",
                                            "{\"op\":\"link\",\"url\":\"quilmor://store\"}\n",
                                            "{\"op\":\"show\",\"x\":1}\n",
                                            "not json\n",
                                            fwd::request_line(fwd::Call{4, "main", "install", "{\"slug\":\"a\"}"}),
                                        });
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0], "{\"op\":\"ok\"}");
    EXPECT_EQ(answers[1], "{\"op\":\"ok\"}");
    EXPECT_EQ(answers[2], "{\"op\":\"error\",\"message\":\"Malformed request: unexpected members\"}");
    EXPECT_EQ(answers[3], "{\"op\":\"error\",\"message\":\"Malformed request: not one JSON object\"}");
    EXPECT_EQ(answers[4], "{\"op\":\"reply\",\"id\":4,\"ok\":true,\"text\":\"{\\\"done\\\":true}\"}");
    EXPECT_EQ(served.shown, 1);
    EXPECT_EQ(served.links, std::vector<std::string>{"quilmor://store"});
    EXPECT_EQ(served.calls, std::vector<std::string>{"main install {\"slug\":\"a\"}"});

    // A request longer than the limit ends the connection after an error, unread.
    const auto flood = exchange(path, {std::string(fwd::max_request_bytes + 10, 'x') + "\n"});
    ASSERT_EQ(flood.size(), 1u);
    EXPECT_EQ(flood[0], "{\"op\":\"error\",\"message\":\"Malformed request: too long\"}");

    // A command line that asked for events hears them.
    EXPECT_EQ(exchange(path, {"{\"op\":\"hello\"}\n"}), std::vector<std::string>{"{\"op\":\"ok\"}"});
    EXPECT_EQ(served.shown, 1);
    EXPECT_EQ(served.calls.size(), 1u);
}

// A window that animates keeps its main loop waiting on the display server
// most of the time; what needs no main loop must not wait for it.
TEST(InstanceSocket, CallsThatNeedNoMainLoopAreAnsweredWhileItStandsStill) {
    test::Sandbox box;
    shell::InstanceSocket socket{box / "run", "instance-test"};
    ASSERT_EQ(socket.claim(), shell::InstanceSocket::Claim::First);
    socket.serve({nullptr, nullptr,
                  [](const fwd::Call& call, lib::Reply reply) { reply(true, "\"" + call.command + "\""); },
                  [](const fwd::Call& call) { return call.command == "quick"; }});

    const os::UniqueFd fd = os::connect_local(box / "run" / "instance-test.sock");
    ASSERT_TRUE(fd);
    ASSERT_TRUE(os::send_all(fd.get(), "{\"op\":\"hello\"}\n" + fwd::request_line(fwd::Call{1, "main", "slow", "{}"}) +
                                           fwd::request_line(fwd::Call{2, "main", "quick", "{}"})));
    // The main loop has not turned: neither the greeting nor the call that needs it is answered yet.
    os::LineReader reader(fwd::max_answer_bytes);
    std::string line;
    ASSERT_EQ(reader.next(fd.get(), line, std::chrono::seconds(5)), os::LineReader::Got::Line);
    EXPECT_EQ(line, "{\"op\":\"reply\",\"id\":2,\"ok\":true,\"text\":\"\\\"quick\\\"\"}");

    // Once it turns, the rest is answered in the order it was asked.
    std::vector<std::string> rest;
    pump_until([&] {
        while (rest.size() < 2 &&
               reader.next(fd.get(), line, std::chrono::milliseconds(10)) == os::LineReader::Got::Line) {
            if (line != "{\"op\":\"alive\"}") rest.push_back(line);
        }
        return rest.size() == 2;
    });
    EXPECT_EQ(rest, (std::vector<std::string>{"{\"op\":\"ok\"}",
                                              "{\"op\":\"reply\",\"id\":1,\"ok\":true,\"text\":\"\\\"slow\\\"\"}"}));
}

TEST(InstanceSocket, ASecondClaimOfTheSameFolderIsTakenAndHandsOver) {
    Listening first("instance-a");
    const auto& box = first.box;
    shell::InstanceSocket same(box / "run", "instance-a");
    ASSERT_EQ(same.claim(), shell::InstanceSocket::Claim::Taken);
    // Another data folder's launcher is a launcher of its own.
    shell::InstanceSocket other(box / "run", "instance-b");
    EXPECT_EQ(other.claim(), shell::InstanceSocket::Claim::First);

    auto handed = std::async(std::launch::async, [&] {
        return same.hand_over(fwd::OpenLink{"quilmor://library"}, std::chrono::seconds(2));
    });
    pump_until([&] { return handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_EQ(handed.get(), std::nullopt);
    EXPECT_EQ(first.served.links, std::vector<std::string>{"quilmor://library"});
}

// The runtime folder keeps other users out; should the socket still be
// reached (handed on, or a folder opened by mistake), their requests are
// refused before they are read.
TEST(InstanceSocket, RefusesAPeerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    Listening launcher;
    const auto& box = launcher.box;
    const auto path = launcher.path();
    ::chmod(box.path().c_str(), 0711);
    ::chmod((box / "run").c_str(), 0711);
    ::chmod(path.c_str(), 0777);

    int answer_pipe[2];
    ASSERT_EQ(::pipe(answer_pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answer_pipe[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const os::UniqueFd fd = os::connect_local(path);
        if (!fd) ::_exit(4);
        (void)os::send_all(fd.get(), "{\"op\":\"show\"}\n");
        os::LineReader reader(4096);
        std::string line;
        if (reader.next(fd.get(), line, std::chrono::seconds(5)) == os::LineReader::Got::Line) {
            (void)!::write(answer_pipe[1], line.data(), line.size());
        }
        ::_exit(0);
    }
    ::close(answer_pipe[1]);
    int status = 0;
    pump_until([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    char buf[256] = {};
    const ssize_t n = ::read(answer_pipe[0], buf, sizeof buf - 1);
    ::close(answer_pipe[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
              "{\"op\":\"error\",\"message\":\"Refused: this launcher belongs to another user\"}");
    EXPECT_EQ(launcher.served.shown, 0);
    EXPECT_EQ(os::peer_allowed(65534, 0), false);
    EXPECT_EQ(os::peer_allowed(std::nullopt, 0), false);
}
