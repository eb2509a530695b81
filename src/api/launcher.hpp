// The launcher API client: the one path from the back end to the store
// service's /api/launcher/ calls, with the signed-in user's token, the
// offline cache of earlier GET answers, and the uniform ApiResponse result.
// Every function here may be called from any thread; none throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/http.hpp"
#include "store/store.hpp"

namespace quilmor::api {

using Json = nlohmann::ordered_json;

struct ApiResponse {
    // The HTTP status; 0 when no response came, 400 when the path was refused
    // here, 200 for an answer taken from the offline cache.
    uint16_t status = 0;
    // The parsed body; null when it was empty or not JSON.
    Json data;
    // The service could not be reached (whether or not a cached copy answered).
    bool offline = false;

    // {"status", "data", "offline"}, in this order.
    Json to_json() const;
};

// The most of an answer the client reads. The largest answers the store
// gives (a search, a friend list, a catalogue page) are tens of kilobytes;
// 8 MiB leaves room for any real one and keeps a hostile or broken service
// from filling memory and the offline cache.
inline constexpr size_t max_answer_bytes = size_t{8} << 20;
// A longer answer is taken as a malformed one: this status and
// {"error": too_large_text}, and nothing is cached.
inline constexpr uint16_t bad_answer_status = 502;
inline constexpr std::string_view too_large_text = "The store’s answer was too large to read (over 8 MiB)";

// The settings every store call uses: connect 8 s, total 30 s, no redirects,
// answers up to max_answer_bytes.
HttpOptions default_http_options();
// A fresh client with those settings; one per request, never reused.
HttpClient new_http_client();

// {"error": "offline"} and {"error": "launcher API paths only"}.
Json offline_marker();
Json path_refusal();

// True for a path the client may send: it starts with "/api/launcher/", and
// none of its segments is "." or ".." (also percent-encoded), and it holds
// no backslash and, before the query, no encoded slash or backslash ("%2f",
// "%5c" in either case). libcurl squashes dot segments before sending, so
// without the second rule "/api/launcher/../x" would carry the token out of
// the launcher API; a server that decodes "%2f" before routing would turn
// "..%2fadmin" into the same escape.
bool is_launcher_path(std::string_view path);

// One identifier (a slug) made into one path segment: every byte but ASCII
// letters, digits and "-._~" is percent-encoded, so the store receives the
// name as it is and no name can add a segment, a query or an escape of its own.
std::string path_segment(std::string_view identifier);

// The cache file of a key ("u_" or "a_" followed by the path): every byte
// that is not an ASCII letter or digit becomes "_", cut at 150, ".json" added.
std::filesystem::path cache_file(const std::filesystem::path& data_dir, std::string_view key);

// Sends one call to the launcher API and turns whatever happens into an
// ApiResponse: the path rule, the method (upper-cased; not a token gives GET),
// the bearer token when signed in, the offline cache for GET, the local
// sign-out on a 401 answered to the token (except on the logout path).
ApiResponse launcher_request(store::Store& store, std::string method, std::string path, std::optional<Json> body);
// The same with other client settings (tests use short timeouts).
ApiResponse launcher_request(store::Store& store, std::string method, std::string path, std::optional<Json> body,
                             const HttpOptions& options);

// Parses a response body; none when it is empty or not one JSON value.
std::optional<Json> parse_body(std::string_view body);

}  // namespace quilmor::api
