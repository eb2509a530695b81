#include "lib/links.hpp"

#include <array>

#include "api/launcher.hpp"
#include "install/paths.hpp"

namespace quilmor::lib {

namespace {

constexpr std::string_view scheme = "quilmor://";

struct Page {
    std::string_view verb;
    std::string_view route;
};
constexpr std::array<Page, 5> pages{{
    {"store", "/store"},
    {"library", "/library"},
    {"downloads", "/downloads"},
    {"friends", "/friends"},
    {"settings", "/settings"},
}};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes; none for a '%' not followed by two hex digits.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// A game's slug after decoding: one plain name, which the install rule
// checks too; spelled out here so that a link never leans on what that
// rule happens to allow.
bool plain_slug(const std::string& slug) {
    if (slug.empty() || slug == "." || slug == "..") return false;
    for (const char ch : slug) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || ch == '/' || ch == '\\') return false;
    }
    return install::is_valid_slug(slug);
}

bool starts_with_scheme(std::string_view url) {
    if (url.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> link_route(std::string_view url) {
    if (url.size() > max_link_bytes || !starts_with_scheme(url)) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    // Only printable ASCII: anything else must come percent-encoded. Queries
    // and fragments have no meaning here.
    for (const char ch : rest) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7f || ch == '?' || ch == '#' || ch == '\\') return std::nullopt;
    }
    // A browser or desktop may add one trailing slash.
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const auto slash = rest.find('/');
    const std::string_view verb = rest.substr(0, slash);
    if (slash == std::string_view::npos) {
        for (const auto& page : pages) {
            if (verb == page.verb) return std::string(page.route);
        }
        return std::nullopt;
    }
    const std::string_view raw_slug = rest.substr(slash + 1);
    if (raw_slug.find('/') != std::string_view::npos) return std::nullopt;
    const auto slug = percent_decoded(raw_slug);
    if (!slug || !plain_slug(*slug)) return std::nullopt;
    // Encoded as the store's paths are, which the interface decodes with decodeURIComponent.
    const std::string route = "/game/" + api::path_segment(*slug);
    if (verb == "game") return route;
    if (verb == "install") return route + "?ask=install";
    if (verb == "play") return route + "?ask=play";
    return std::nullopt;
}

}  // namespace quilmor::lib
