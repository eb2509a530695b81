// The installed-games registry: one record per game, keyed by slug, and the
// "installed.json" file format.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "store/json_read.hpp"

namespace quilmor::store {

struct Installed {
    std::string game_id;
    std::string slug;
    std::string title;
    std::string version;
    std::string build_id;
    std::string platform;
    std::string dir;
    std::string exe;
    uint64_t size_bytes = 0;
    uint64_t installed_at = 0;
    uint64_t playtime_seconds = 0;
    uint64_t last_played_at = 0;
    uint64_t pending_playtime = 0;
    std::optional<std::string> cover_url;
    std::string cover_gradient;
    std::string glyph;
    // The Wine runner a Windows build is started with; empty for native
    // builds. Chosen at the first launch and changed only by the user.
    std::string runner;

    bool operator==(const Installed&) const = default;
};

// Ordered by the slug's bytes, which is std::string's ordering.
using InstalledMap = std::map<std::string, Installed>;

Json installed_to_json(const Installed& record);
// None when a field has the wrong type or a path field ("dir", "exe") holds a
// NUL, which no path can; missing fields take their zero value.
std::optional<Installed> installed_from_json(const Json& value);

// The whole file: none when anything in it is wrong.
std::optional<InstalledMap> parse_installed_file(std::string_view text);
std::string serialize_installed(const InstalledMap& map);

}  // namespace quilmor::store
