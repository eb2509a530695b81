#include "api/launcher.hpp"

#include <fcntl.h>

#include <limits>
#include <utility>
#include <vector>

#include "api/api_base.hpp"
#include "os/files.hpp"
#include "os/log.hpp"
#include "os/sys_error.hpp"
#include "os/text.hpp"
#include "store/atomic_write.hpp"
#include "store/json_read.hpp"

namespace quilmor::api {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view launcher_prefix = "/api/launcher/";
constexpr std::string_view logout_path = "/api/launcher/auth/logout";
constexpr size_t cache_name_limit = 150;

std::string ascii_upper(std::string s) {
    for (auto& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "%2e" and "%2E" count as dots: a server (or a proxy) that decodes them
// before routing would see a dot segment too.
std::string decode_dots(std::string_view segment) {
    std::string out;
    for (size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' &&
            (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
            out += '.';
            i += 2;
        } else {
            out += segment[i];
        }
    }
    return out;
}

// "%2f" and "%5c" in either case: a server or proxy that decodes them
// before routing would see a separator that libcurl never did.
bool contains_encoded_separator(std::string_view s) {
    for (size_t i = 0; i + 2 < s.size(); ++i) {
        if (s[i] != '%') continue;
        const char hi = s[i + 1];
        const char lo = static_cast<char>(s[i + 2] | 0x20);
        if ((hi == '2' && lo == 'f') || (hi == '5' && lo == 'c')) return true;
    }
    return false;
}

// A token holding control characters would let its bytes end the header
// line; such a token is kept but never put on the wire.
bool fits_in_header(std::string_view value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

void write_cache(const fs::path& path, const std::string& text) {
    // Through a new file renamed in place, so that a link or a FIFO at the
    // name is replaced rather than written through or waited on; not
    // flushed, as a lost cache file only counts as missing. The answer is
    // given either way; only an offline start would miss it.
    // 0600: the answers hold the user's profile and library.
    // The window asks for some answers every few seconds; one that has not
    // changed is not written again.
    if (os::read_file(path, text.size() + 1) == text) return;
    if (Status saved = store::write_atomic(path, text, store::Flush::No); !saved.ok()) {
        os::log_ignored("writing the cache file " + path.string(), saved.error());
    }
}

ApiResponse offline_answer(bool is_get, const fs::path& cached) {
    if (is_get) {
        if (auto text = os::read_file(cached)) {
            if (auto value = parse_body(*text)) return {200, std::move(*value), true};
        }
    }
    return {0, offline_marker(), true};
}

}  // namespace

Json ApiResponse::to_json() const {
    Json out = Json::object();
    out["status"] = status;
    out["data"] = data;
    out["offline"] = offline;
    return out;
}

HttpOptions default_http_options() {
    HttpOptions options;
    options.connect_timeout = std::chrono::seconds(8);
    options.total_timeout = std::chrono::seconds(30);
    options.max_redirects = 0;
    options.stall_timeout = std::chrono::seconds(0);
    options.max_body_bytes = max_answer_bytes;
    return options;
}

HttpClient new_http_client() { return HttpClient(default_http_options()); }

Json offline_marker() {
    Json j = Json::object();
    j["error"] = "offline";
    return j;
}

Json path_refusal() {
    Json j = Json::object();
    j["error"] = "launcher API paths only";
    return j;
}

bool is_launcher_path(std::string_view path) {
    if (path.size() < launcher_prefix.size() || !path.starts_with(launcher_prefix)) return false;
    if (path.find('\\') != std::string_view::npos) return false;
    // Only the part before the query is a path to libcurl; dots in a query
    // string (a search for "..") are plain data.
    const std::string_view route = path.substr(0, path.find_first_of("?#"));
    if (contains_encoded_separator(route)) return false;
    size_t start = 0;
    while (start <= route.size()) {
        const size_t slash = route.find('/', start);
        const size_t end = slash == std::string_view::npos ? route.size() : slash;
        const std::string segment = decode_dots(route.substr(start, end - start));
        if (segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

std::string path_segment(std::string_view identifier) {
    std::string out;
    out.reserve(identifier.size());
    for (const char c : identifier) {
        const auto u = static_cast<unsigned char>(c);
        if (is_ascii_alnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            const unsigned char byte[1] = {u};
            out += '%';
            out += os::hex_encode(byte, os::HexCase::Upper);
        }
    }
    return out;
}

fs::path cache_file(const fs::path& data_dir, std::string_view key) {
    std::string name;
    size_t characters = 0;
    size_t i = 0;
    while (i < key.size() && characters < cache_name_limit) {
        const auto c = static_cast<unsigned char>(key[i]);
        ++i;
        if (c >= 0xC0) {
            // One multi-byte character gives one "_": skip its continuation bytes.
            size_t more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            while (more > 0 && i < key.size() && (static_cast<unsigned char>(key[i]) & 0xC0) == 0x80) {
                ++i;
                --more;
            }
        }
        name += is_ascii_alnum(c) ? static_cast<char>(c) : '_';
        ++characters;
    }
    name += ".json";
    return data_dir / "cache" / name;
}

std::optional<Json> parse_body(std::string_view body) {
    if (!os::json_nesting_within(body)) return std::nullopt;
    Json value = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

ApiResponse launcher_request(store::Store& store, std::string method, std::string path, std::optional<Json> body) {
    return launcher_request(store, std::move(method), std::move(path), std::move(body), default_http_options());
}

ApiResponse launcher_request(store::Store& store, std::string method, std::string path, std::optional<Json> body,
                             const HttpOptions& options) {
    if (!is_launcher_path(path)) return {400, path_refusal(), false};

    HttpRequest request;
    request.url = api_base() + path;
    request.method = ascii_upper(std::move(method));
    if (!is_http_token(request.method)) request.method = "GET";
    const bool is_get = request.method == "GET";

    const std::optional<std::string> token = store.token();
    const fs::path cached = cache_file(store.data_dir(), (token ? "u_" : "a_") + path);
    if (token && fits_in_header(*token)) request.headers.emplace_back("authorization", "Bearer " + *token);
    if (body) {
        request.body = store::dump_compact(*body);
        request.headers.emplace_back("content-type", "application/json");
    }

    const HttpResult result = HttpClient(options).send(request);
    if (result.too_large) {
        // Not an answer we can use, nor one to keep for an offline start.
        Json error = Json::object();
        error["error"] = std::string(too_large_text);
        return {bad_answer_status, std::move(error), false};
    }
    if (!result.got_response) return offline_answer(is_get, cached);

    const auto status = static_cast<uint16_t>(
        result.status < 0 || result.status > std::numeric_limits<uint16_t>::max() ? 0 : result.status);
    Json data = nullptr;
    if (!result.failed) {
        if (auto parsed = parse_body(result.body)) data = std::move(*parsed);
    }

    // The service no longer accepts the token: the launcher is signed out.
    // A sign-in that happened while this call was under way keeps its new token.
    if (status == 401 && token && path != logout_path && store.token() == token) store.set_token(std::nullopt);

    // A reader beside the launcher leaves the cache to it.
    if (is_get && status == 200 && store.writes()) write_cache(cached, store::dump_compact(data));
    return {status, std::move(data), false};
}

}  // namespace quilmor::api
