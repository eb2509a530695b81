/*
 * Turns install records into JSON and back. Reading runs from parse_installed_file through
 * parse_strict to installed_from_json, which fills a fresh record with two small field readers.
 * Writing runs from serialize_installed through installed_to_json to dump_pretty. Both directions
 * spell out the same key strings, so a new or renamed field has to change in both.
 */
#include "store/installed.hpp"

#include "os/text.hpp"

namespace quilmor::store {

Json installed_to_json(const Installed& r) {
    Json j = Json::object();
    j["gameId"] = r.game_id;
    j["slug"] = r.slug;
    j["title"] = r.title;
    j["version"] = r.version;
    j["buildId"] = r.build_id;
    j["platform"] = r.platform;
    j["dir"] = r.dir;
    j["exe"] = r.exe;
    j["sizeBytes"] = r.size_bytes;
    j["installedAt"] = r.installed_at;
    j["playtimeSeconds"] = r.playtime_seconds;
    j["lastPlayedAt"] = r.last_played_at;
    j["pendingPlaytime"] = r.pending_playtime;
    // A record with no cover gets an explicit null, which installed_from_json reads back as no
    // cover.
    j["coverUrl"] = r.cover_url ? Json(*r.cover_url) : Json(nullptr);
    j["coverGradient"] = r.cover_gradient;
    j["glyph"] = r.glyph;
    // Only Windows builds have one; native records keep their sixteen fields.
    if (!r.runner.empty()) j["runner"] = r.runner;
    return j;
}

namespace {

// A missing key succeeds and leaves out untouched; a null is present but not a string, so it
// fails.
bool read_text(const Json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// As in read_text, a missing key leaves out as it was. The parser holds -1 as signed, and 5.0 or
// an integer past 64 bits as floating point, so these are refused.
bool read_u64(const Json& obj, const char* key, uint64_t& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return true;
    // Only non-negative integers fit an unsigned 64-bit field.
    if (!it->is_number_unsigned()) return false;
    out = it->get<uint64_t>();
    return true;
}

}  // namespace

std::optional<Installed> installed_from_json(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    Installed r;
    const bool ok =
        read_text(v, "gameId", r.game_id) && read_text(v, "slug", r.slug) && read_text(v, "title", r.title) &&
        read_text(v, "version", r.version) && read_text(v, "buildId", r.build_id) &&
        read_text(v, "platform", r.platform) && read_text(v, "dir", r.dir) && read_text(v, "exe", r.exe) &&
        read_u64(v, "sizeBytes", r.size_bytes) && read_u64(v, "installedAt", r.installed_at) &&
        read_u64(v, "playtimeSeconds", r.playtime_seconds) && read_u64(v, "lastPlayedAt", r.last_played_at) &&
        read_u64(v, "pendingPlaytime", r.pending_playtime) && read_text(v, "coverGradient", r.cover_gradient) &&
        read_text(v, "glyph", r.glyph) && read_text(v, "runner", r.runner);
    if (!ok || !os::can_be_path(r.dir) || !os::can_be_path(r.exe) || !os::can_be_path(r.runner)) return std::nullopt;
    if (auto it = v.find("coverUrl"); it != v.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        r.cover_url = it->get<std::string>();
    }
    return r;
}

std::optional<InstalledMap> parse_installed_file(std::string_view text) {
    // A slug given twice at the top keeps the later record; a key given twice
    // inside one record is an error.
    auto parsed = parse_strict(text, /*min_depth=*/1);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    InstalledMap map;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        auto record = installed_from_json(it.value());
        // One bad record refuses the whole file, so no caller gets a partial map that a later save
        // would write back without it.
        if (!record) return std::nullopt;
        // The outer key, not the record's own slug field, decides its place in the map.
        map[it.key()] = std::move(*record);
    }
    return map;
}

std::string serialize_installed(const InstalledMap& map) {
    // Starting from an object makes an empty registry come out as {} and not null, which
    // parse_installed_file would refuse.
    Json j = Json::object();
    for (const auto& [slug, record] : map) j[slug] = installed_to_json(record);
    return dump_pretty(j);
}

}  // namespace quilmor::store
