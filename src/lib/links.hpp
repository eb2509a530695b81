// quilmor:// links, from a web page, a desktop's search or another program:
// which page of the window a link opens, and whether it asks to install or
// to play. A link only ever opens a page or asks; it never acts by itself,
// and there is no link that removes anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quilmor::lib {

inline constexpr std::size_t max_link_bytes = 2048;

// The window's route for a link ("/library", "/game/SLUG",
// "/game/SLUG?ask=install"), the slug percent-encoded; none for anything
// that is not exactly one of the known links.
std::optional<std::string> link_route(std::string_view url);

}  // namespace quilmor::lib
