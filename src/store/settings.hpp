// The settings record, its file format and its reading rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/json_read.hpp"

namespace quilmor::store {

struct Settings {
    std::string library_dir;
    std::string lang;
    bool close_to_tray = false;
    bool reduce_motion = false;
    bool auto_update_games = true;
    // The program that runs Windows builds, picked by the user; empty means
    // `wine` found on PATH.
    std::string wine_runner;

    bool operator==(const Settings&) const = default;
};

// True when a library folder setting names no folder: it is empty or holds
// only white space, by Unicode's White_Space property, so that a no-break or
// an ideographic space is as blank as an ASCII one. Text that is not UTF-8 is
// never blank.
bool is_blank_folder_name(std::string_view text);

// The record as JSON, keys in file order.
Json settings_to_json(const Settings& s);

// Why a JSON value is not a settings record (a key twice is caught while
// parsing); none when it is one. Missing keys take their defaults.
std::optional<std::string> settings_problem(const Json& value);
// Reads a value already checked by settings_problem.
Settings settings_from_json(const Json& value);

// The whole file: none when it is not exactly one valid settings object.
std::optional<Settings> parse_settings_file(std::string_view text);

std::string serialize_settings(const Settings& s);

}  // namespace quilmor::store
