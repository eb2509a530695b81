// Partial downloads in the library's ".quilmor-downloads" folder: the only
// record a paused install leaves behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quilmor::install {

inline constexpr std::string_view downloads_folder_name = ".quilmor-downloads";

std::filesystem::path downloads_dir(const std::filesystem::path& library_dir);

// The slug a partial file belongs to: "my-game-<uuid>.part" gives "my-game".
// The build id is the last five "-"-separated pieces of the stem.
std::optional<std::string> part_slug(std::string_view file_name);

struct PausedDownload {
    std::string slug;
    uint64_t received = 0;
};

// One entry per partial file in the downloads folder, in listing order;
// empty when the folder is missing or unreadable.
std::vector<PausedDownload> paused_downloads(const std::filesystem::path& library_dir);

// How a download looks in the interface: the title and art its install was
// started with ({"title", "coverUrl", "coverGradient", "glyph"}). Kept in
// "looks/SLUG.json" in the downloads folder, so that a download paused or
// failed in an earlier run is still shown as its game and not as its slug.
// Only text members of bounded length are kept; a look with no title is none.
std::filesystem::path look_path(const std::filesystem::path& library_dir, const std::string& slug);

// Writes the look atomically; a failed write is ignored (the row then shows
// the slug, as before). A look without a title, or whose title is only the
// slug (what a caller sends when it knows nothing better), does not replace
// one already kept.
void record_look(const std::filesystem::path& library_dir, const std::string& slug, const nlohmann::ordered_json& meta);

// The kept look, or none when there is none or it cannot be read.
std::optional<nlohmann::ordered_json> read_look(const std::filesystem::path& library_dir, const std::string& slug);

void forget_look(const std::filesystem::path& library_dir, const std::string& slug);

}  // namespace quilmor::install
