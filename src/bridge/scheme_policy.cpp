/*
 * Decides how a request to the app's own scheme is answered, from its method, origin and address,
 * and supplies the security policy and content type that go with a file. The functions keep no
 * state and read no files.
 */
#include "bridge/scheme_policy.hpp"

#include <array>
#include <utility>

#include "bridge/bridge.hpp"
#include "os/config.hpp"

namespace quilmor::bridge {

SchemeRoute route_request(std::optional<std::string_view> method, std::optional<std::string_view> origin,
                          std::string_view uri, std::string_view path) {
    // An absent method or origin passes its check; only one that is present and different is
    // refused.
    if (method && *method != "GET") return {405, "Method Not Allowed", {}};
    if (origin && *origin != app_origin) return {403, "Forbidden", {}};
    // The bare origin lacks the slash that the prefix test requires, so it is compared separately.
    if (!is_app_uri(uri) && uri != app_origin) return {404, "Not Found", {}};
    if (path.empty() || path == "/") return {200, "OK", "/index.html"};
    // Status 200 means only that the request is admitted; whether such a file exists is not
    // checked here.
    return {200, "OK", std::string(path)};
}

// Frames are also subject to decide_navigation, so a new game origin must be let through by both.
std::string content_security_policy() {
    return "default-src 'self'; "
           "img-src 'self' https: data: blob:; "
           "media-src 'self' https:; "
           "style-src 'self' 'unsafe-inline'; "
           "font-src 'self' data:; "
           "script-src 'self'; "
           // The bridge is a message handler, not a network request: the
           // document needs no connection beyond its own origin.
           "connect-src " +
           std::string(app_origin) +
           "; "
           "frame-src " +
           std::string(config::games_origin) +
           " http://localhost:* http://127.0.0.1:*; "
           "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types = {{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
    }};
    const size_t dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a directory: "/v1.2/readme" has no
    // extension, while "/app.min.js" gives ".js".
    if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
        std::string ext(path.substr(dot));
        for (char& c : ext) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        for (const auto& [suffix, type] : types) {
            // The whole extension must match, so ".js" is not taken for ".json".
            if (ext == suffix) return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace quilmor::bridge
