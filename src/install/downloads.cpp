#include "install/downloads.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "store/atomic_write.hpp"
#include "store/json_read.hpp"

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

namespace {

// A title or a picture's address is a few dozen bytes; anything longer than
// this is not one, and the file stays small enough to read at every listing.
constexpr size_t max_look_text_bytes = 4096;
// A folder of their own: the downloads folder holds the partial files alone,
// as tools and people looking into it expect.
constexpr std::string_view looks_folder_name = "looks";

// The members of `meta` worth keeping: text, within bounds.
nlohmann::ordered_json look_of(const nlohmann::ordered_json& meta) {
    nlohmann::ordered_json look = nlohmann::ordered_json::object();
    for (const char* key : {"title", "coverUrl", "coverGradient", "glyph"}) {
        auto text = store::member_text(meta, key);
        if (text && text->size() <= max_look_text_bytes) look[key] = std::move(*text);
    }
    return look;
}

}  // namespace

fs::path look_path(const fs::path& library_dir, const std::string& slug) {
    return downloads_dir(library_dir) / std::string(looks_folder_name) / (slug + ".json");
}

void record_look(const fs::path& library_dir, const std::string& slug, const nlohmann::ordered_json& meta) {
    const nlohmann::ordered_json look = look_of(meta);
    const std::string title = store::member_text_or_empty(look, "title");
    if (title.empty()) return;
    if (title == slug && read_look(library_dir, slug)) return;
    std::error_code ec;
    fs::create_directories(look_path(library_dir, slug).parent_path(), ec);
    if (ec) return;
    (void)store::write_atomic(look_path(library_dir, slug), store::dump_pretty(look), store::Flush::No);
}

std::optional<nlohmann::ordered_json> read_look(const fs::path& library_dir, const std::string& slug) {
    const fs::path path = look_path(library_dir, slug);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > 8 * max_look_text_bytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = store::parse_strict(text.str());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    nlohmann::ordered_json look = look_of(*parsed);
    if (store::member_text_or_empty(look, "title").empty()) return std::nullopt;
    return look;
}

void forget_look(const fs::path& library_dir, const std::string& slug) {
    const fs::path path = look_path(library_dir, slug);
    std::error_code ec;
    fs::remove(path, ec);
    // The folder goes with the last look: a finished install leaves the library as it found it.
    // Removing a folder that still holds another download's look fails, which is what we want.
    fs::remove(path.parent_path(), ec);
}

}  // namespace quilmor::install
