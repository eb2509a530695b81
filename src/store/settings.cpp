#include "store/settings.hpp"

namespace quilmor::store {

Json settings_to_json(const Settings& s) {
    Json j = Json::object();
    j["libraryDir"] = s.library_dir;
    j["lang"] = s.lang;
    j["closeToTray"] = s.close_to_tray;
    j["reduceMotion"] = s.reduce_motion;
    j["autoUpdateGames"] = s.auto_update_games;
    return j;
}

std::optional<std::string> settings_problem(const Json& value) {
    if (!value.is_object()) return "expected an object";
    for (const char* key : {"libraryDir", "lang"}) {
        auto it = value.find(key);
        if (it != value.end() && !it->is_string()) return std::string("`") + key + "` must be a string";
    }
    for (const char* key : {"closeToTray", "reduceMotion", "autoUpdateGames"}) {
        auto it = value.find(key);
        if (it != value.end() && !it->is_boolean()) return std::string("`") + key + "` must be a boolean";
    }
    return std::nullopt;
}

Settings settings_from_json(const Json& value) {
    Settings s;
    s.library_dir = value.value("libraryDir", std::string());
    s.lang = value.value("lang", std::string());
    s.close_to_tray = value.value("closeToTray", false);
    s.reduce_motion = value.value("reduceMotion", false);
    s.auto_update_games = value.value("autoUpdateGames", true);
    return s;
}

std::optional<Settings> parse_settings_file(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed || settings_problem(*parsed)) return std::nullopt;
    return settings_from_json(*parsed);
}

std::string serialize_settings(const Settings& s) { return dump_pretty(settings_to_json(s)); }

}  // namespace quilmor::store
