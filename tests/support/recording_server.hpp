// A loopback store for the service-client tests: records every request it
// gets (any method, any path) and answers it through a function each test
// programs.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"

namespace quilmor::test {

struct SeenRequest {
    std::string method;
    std::string path;  // with the query, as it came on the request line
    std::string body;
    httplib::Headers headers;

    bool has(const char* name) const { return headers.find(name) != headers.end(); }
    std::string header(const char* name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class RecordingServer {
  public:
    using Respond = std::function<void(const SeenRequest&, httplib::Response&)>;

    explicit RecordingServer(Respond respond) : m_respond(std::move(respond)) {
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            SeenRequest seen{req.method, req.target, req.body, req.headers};
            {
                std::lock_guard guard(m_lock);
                m_seen.push_back(seen);
            }
            m_respond(seen, res);
        };
        auto& s = m_server.server();
        s.Get(".*", handler);
        s.Post(".*", handler);
        s.Put(".*", handler);
        s.Patch(".*", handler);
        s.Delete(".*", handler);
        m_server.start();
    }

    std::vector<SeenRequest> seen() const {
        std::lock_guard guard(m_lock);
        return m_seen;
    }
    size_t count() const {
        std::lock_guard guard(m_lock);
        return m_seen.size();
    }
    std::string base_url() const { return m_server.base_url(); }

  private:
    Respond m_respond;
    mutable std::mutex m_lock;
    std::vector<SeenRequest> m_seen;
    LoopbackServer m_server;  // last: stops (and joins its handlers) first
};

inline void reply_json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
}

}  // namespace quilmor::test
