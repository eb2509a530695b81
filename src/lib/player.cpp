/*
 * Checks an address against one fixed origin and two loopback prefixes, and builds the player
 * page's path with each value percent-encoded, so that a '&' or '#' inside a value cannot end it
 * early.
 */
#include "lib/player.hpp"

#include "os/config.hpp"
#include "os/text.hpp"

namespace quilmor::lib {

namespace {

bool local_with_port(std::string_view url, std::string_view prefix) {
    if (!url.starts_with(prefix)) return false;
    const std::string_view rest = url.substr(prefix.size());
    const size_t end = rest.find_first_of("/?#");
    // Without a delimiter, end is npos and the port is the whole rest. "8080/x" gives "8080";
    // "80@host/" gives "80@host", which the loop refuses at the '@'.
    const std::string_view port = rest.substr(0, end);
    if (port.empty()) return false;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

bool player_url_allowed(std::string_view url) {
    // The slash closes the host name: without it, a longer host beginning with the same text would
    // match too.
    const std::string origin_prefix = std::string(config::games_origin) + "/";
    if (url.starts_with(origin_prefix)) return true;
    return local_with_port(url, "http://localhost:") || local_with_port(url, "http://127.0.0.1:");
}

std::string percent_encode(std::string_view text) {
    std::string out;
    // Room for the worst case, in which each byte becomes three characters.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~';
        if (plain) {
            out += ch;
        } else {
            // Upper-case digits, as RFC 3986 asks of producers.
            out += '%';
            out += os::hex_encode({&c, 1}, os::HexCase::Upper);
        }
    }
    return out;
}

std::string player_document_path(std::string_view slug, std::string_view url, std::string_view game_id,
                                 std::string_view title) {
    return "index.html#/player?slug=" + percent_encode(slug) + "&url=" + percent_encode(url) +
           "&gameId=" + percent_encode(game_id) + "&title=" + percent_encode(title);
}

}  // namespace quilmor::lib
