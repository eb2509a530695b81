// Partial downloads in the library's ".quilmor-downloads" folder: the only
// record a paused install leaves behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace quilmor::install
