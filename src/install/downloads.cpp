#include "install/downloads.hpp"

#include <system_error>

namespace quilmor::install {

namespace fs = std::filesystem;

fs::path downloads_dir(const fs::path& library_dir) { return library_dir / std::string(downloads_folder_name); }

std::optional<std::string> part_slug(std::string_view name) {
    constexpr std::string_view suffix = ".part";
    if (!name.ends_with(suffix)) return std::nullopt;
    const std::string_view stem = name.substr(0, name.size() - suffix.size());
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t dash = stem.find('-', start);
        if (dash == std::string_view::npos) {
            pieces.push_back(stem.substr(start));
            break;
        }
        pieces.push_back(stem.substr(start, dash - start));
        start = dash + 1;
    }
    if (pieces.size() < 6) return std::nullopt;
    std::string slug;
    for (size_t i = 0; i + 5 < pieces.size(); ++i) {
        if (i > 0) slug += '-';
        slug += pieces[i];
    }
    return slug;
}

std::vector<PausedDownload> paused_downloads(const fs::path& library_dir) {
    std::vector<PausedDownload> out;
    std::error_code ec;
    fs::directory_iterator it(downloads_dir(library_dir), ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto slug = part_slug(it->path().filename().string());
        if (!slug) continue;
        std::error_code size_ec;
        const auto size = it->file_size(size_ec);
        if (size_ec) continue;
        out.push_back({std::move(*slug), static_cast<uint64_t>(size)});
    }
    return out;
}

}  // namespace quilmor::install
