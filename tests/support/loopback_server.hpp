// A real HTTP server on 127.0.0.1 with a port chosen by the system, for tests.
// Register handlers on server() before start(); stops when destroyed.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace quilmor::test {

class LoopbackServer {
  public:
    LoopbackServer() = default;
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return m_server; }

    void start() {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::yield();
        warm_up();
    }

    void stop() {
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }

    int port() const { return m_port; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

  private:
    // The server library keeps function-local statics (the request methods,
    // the Range pattern) that the first request builds on whichever worker
    // takes it. It is built without the thread sanitizer, so the sanitizer
    // cannot see later workers wait for that, and reports them. A first
    // request from here, which no test's handler sees (no test answers
    // OPTIONS), builds them before any test talks to the server; its answer
    // orders them before everything the tests do next.
    void warm_up() {
        httplib::Client client("127.0.0.1", m_port);
        (void)client.Options("*", {{"Range", "bytes=0-"}});
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
int closed_port();

}  // namespace quilmor::test
