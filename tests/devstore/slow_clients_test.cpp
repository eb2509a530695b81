// Clients that connect and then send nothing, or send a byte now and then,
// must not keep the service from answering everyone else.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "devstore_fixture.hpp"

using namespace devstore_test;
using namespace std::chrono_literals;

namespace {

// A connected socket to the service, closed when dropped.
class Connection {
  public:
    explicit Connection(int port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket interface takes a sockaddr
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& other) noexcept : m_fd(other.m_fd), m_connected(other.m_connected) { other.m_fd = -1; }
    Connection& operator=(Connection&&) = delete;
    ~Connection() {
        if (m_fd >= 0) ::close(m_fd);
    }

    bool connected() const { return m_connected; }
    // Errors are ignored: the service may have dropped us, which is the point.
    void send_text(std::string_view text) const { (void)::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL); }

  private:
    int m_fd;
    bool m_connected = false;
};

}  // namespace

TEST(SlowClients, IdleAndTrickleClientsLeaveTheServiceAnswering) {
    Devstore store;
    // Half a request each: the line and one header, never the blank line.
    std::vector<Connection> idle;
    for (int i = 0; i < 200; ++i) {
        idle.emplace_back(store.port());
        ASSERT_TRUE(idle.back().connected());
        idle.back().send_text("GET /api/launcher/home HTTP/1.1\r\nHost: x\r\n");
    }
    // A request a byte every two seconds.
    std::vector<Connection> slow;
    for (int i = 0; i < 40; ++i) {
        slow.emplace_back(store.port());
        ASSERT_TRUE(slow.back().connected());
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        const std::string request = "GET /api/launcher/home HTTP/1.1\r\nHost: x\r\n\r\n";
        for (size_t i = 0; !done && i < request.size(); ++i) {
            for (const auto& c : slow) c.send_text(request.substr(i, 1));
            for (int t = 0; !done && t < 20; ++t) std::this_thread::sleep_for(100ms);
        }
    });

    // Asked again and again while the others hold on, a plain call is
    // answered each time, and soon: a service whose workers are all taken
    // answers only when the client gives up (20 s) or never. The bound is
    // loose on purpose, so a loaded test machine does not fail it; the
    // service answers in milliseconds when it is free.
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        auto client = store.client();
        const auto answer = client.Get("/api/launcher/catalog");
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(answer) << "round " << round;
        EXPECT_EQ(answer->status, 200) << "round " << round;
        EXPECT_LT(took, 3s) << "round " << round;
        std::this_thread::sleep_for(700ms);
    }
    done = true;
    trickle.join();
}
