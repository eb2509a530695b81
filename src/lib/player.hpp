// Which addresses may be played in the player window, and the address of the
// player page that shows them.
#pragma once

#include <string>
#include <string_view>

namespace quilmor::lib {

// The store's browser-game origin followed by "/", or http://localhost:PORT
// or http://127.0.0.1:PORT with nothing but digits up to the first "/", "?"
// or "#" (so no other host can hide there). Exact, case-sensitive.
bool player_url_allowed(std::string_view url);

// Every byte but ASCII letters, digits and "-_.~" as %XX (upper case).
std::string percent_encode(std::string_view text);

// "index.html#/player?slug=…&url=…&gameId=…&title=…", each value encoded.
std::string player_document_path(std::string_view slug, std::string_view url, std::string_view game_id,
                                 std::string_view title);

inline constexpr std::string_view player_refused_text = "Only Quilmor browser games can be opened";

}  // namespace quilmor::lib
