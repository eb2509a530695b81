// HttpClient: our one way of speaking HTTP, a thin layer over libcurl. The
// launcher API client and the build downloader both use it; each request
// gets a fresh connection. Safe to use from any thread (one client per
// request, never shared between threads at once).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quilmor::api {

struct HttpOptions {
    std::chrono::milliseconds connect_timeout{8000};
    // From the start of connecting until the whole body is read; zero for none.
    std::chrono::milliseconds total_timeout{30000};
    // Redirects followed; zero follows none (the 3xx response is returned).
    long max_redirects = 0;
    // A transfer that receives no byte for this long fails; zero for no limit.
    std::chrono::seconds stall_timeout{0};
    // send(): a body longer than this is not read on (the result says
    // `too_large`); zero for no limit.
    size_t max_body_bytes = 0;
};

// Header names are lower-cased.
using HttpHeaders = std::map<std::string, std::string>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};

struct HttpResult {
    // A response (status line and headers) arrived.
    bool got_response = false;
    long status = 0;
    HttpHeaders headers;
    // The whole body for send(); empty for stream().
    std::string body;
    // The transfer failed (before or after the response began); `error` holds
    // the HTTP client's description.
    bool failed = false;
    std::string error;
    // The body sink asked to stop; not counted as a failure.
    bool aborted = false;
    // send() stopped at max_body_bytes; the body is empty.
    bool too_large = false;
};

class HttpClient {
  public:
    explicit HttpClient(HttpOptions options = {}) : m_options(options) {}

    HttpResult send(const HttpRequest& request) const;

    // Streams the body: on_response runs once when the response begins (it
    // may refuse the body by returning false), on_data for every chunk
    // (return false to stop).
    HttpResult stream(const HttpRequest& request, const std::function<bool(long, const HttpHeaders&)>& on_response,
                      const std::function<bool(std::string_view)>& on_data) const;

    const HttpOptions& options() const { return m_options; }

  private:
    HttpOptions m_options;
};

// True for a method name that is a valid HTTP token (RFC 9110).
bool is_http_token(std::string_view text);

}  // namespace quilmor::api
