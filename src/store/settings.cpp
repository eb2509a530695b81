/*
 * Converts the settings record to and from its JSON file, and decides whether a folder name is
 * blank. Reading has a fixed order: parse_strict yields a value, settings_problem checks its
 * types, and only then does settings_from_json copy it out. Unknown keys pass the check but do not
 * reach the record.
 */
#include "store/settings.hpp"

#include "os/env.hpp"
#include "os/text.hpp"

namespace quilmor::store {

namespace {

// Unicode's White_Space property, which changes rarely (last in 6.3, when
// U+180E left it).
bool is_white_space(char32_t c) {
    // U+200B, the zero-width space, lies just past the 0x2000 to 0x200A range, so a name made of
    // it is not blank.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank_folder_name(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        // Nothing else moves `at`, so the loop relies on next_code_point stepping it past what it
        // read.
        const std::optional<char32_t> c = os::next_code_point(text, at);
        if (!c || !is_white_space(*c)) return false;
    }
    return true;
}

Json settings_to_json(const Settings& s) {
    Json j = Json::object();
    j["libraryDir"] = s.library_dir;
    j["lang"] = s.lang;
    j["closeToTray"] = s.close_to_tray;
    j["reduceMotion"] = s.reduce_motion;
    j["autoUpdateGames"] = s.auto_update_games;
    // Only once the user has picked one: a file without it means `wine` on PATH.
    if (!s.wine_runner.empty()) j["wineRunner"] = s.wine_runner;
    return j;
}

std::optional<std::string> settings_problem(const Json& value) {
    if (!value.is_object()) return "expected an object";
    for (const char* key : {"libraryDir", "lang", "wineRunner"}) {
        auto it = value.find(key);
        if (it != value.end() && !it->is_string()) return std::string("`") + key + "` must be a string";
    }
    // The string check above has to come first, because get_ref throws on a value of another type.
    if (auto it = value.find("libraryDir"); it != value.end() && !os::can_be_path(it->get_ref<const std::string&>())) {
        return "`libraryDir` must not hold a NUL character";
    }
    if (auto it = value.find("wineRunner"); it != value.end() && !os::can_be_path(it->get_ref<const std::string&>())) {
        return "`wineRunner` must not hold a NUL character";
    }
    for (const char* key : {"closeToTray", "reduceMotion", "autoUpdateGames"}) {
        auto it = value.find(key);
        if (it != value.end() && !it->is_boolean()) return std::string("`") + key + "` must be a boolean";
    }
    return std::nullopt;
}

// value() falls back to the default only for a missing key; a present key of the wrong type makes
// it throw, so settings_problem must have returned none.
Settings settings_from_json(const Json& value) {
    Settings s;
    s.library_dir = value.value("libraryDir", std::string());
    s.lang = value.value("lang", std::string());
    s.close_to_tray = value.value("closeToTray", false);
    s.reduce_motion = value.value("reduceMotion", false);
    s.auto_update_games = value.value("autoUpdateGames", true);
    s.wine_runner = value.value("wineRunner", std::string());
    return s;
}

std::optional<Settings> parse_settings_file(std::string_view text) {
    // The default min_depth of 0 covers the top-level object, so {"lang":"en","lang":"de"} is
    // refused, unlike a slug given twice in the registry.
    auto parsed = parse_strict(text);
    if (!parsed || settings_problem(*parsed)) return std::nullopt;
    return settings_from_json(*parsed);
}

std::string serialize_settings(const Settings& s) { return dump_pretty(settings_to_json(s)); }

}  // namespace quilmor::store
