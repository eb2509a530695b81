// Removing installed games and measuring the library.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "os/result.hpp"
#include "store/store.hpp"

namespace quilmor::install {

// True when the game folder may be deleted: it is a real folder (not a
// link) holding our ".quilmor" marker as a regular file, and it is neither
// the library folder, the home folder, a filesystem root nor a folder holding
// any of them. Lying inside the library folder is not enough: a library may
// be the user's home folder, and a record may name any folder.
bool may_delete_game_dir(const std::filesystem::path& dir, const std::filesystem::path& library_dir);

// The text when the record goes but its folder, not ours, stays.
std::string kept_folder_text(const std::string& dir);

// Deletes the game's folder when that is safe, then forgets the record.
// Gives the text to show when the folder was left where it was (not ours),
// none when it was deleted or was not there.
// Errors: "Could not delete files: …" (the record stays).
Result<std::optional<std::string>> uninstall_game(store::Store& store, const std::string& slug);

// The library's disk usage, keys sorted; corrects and saves stale sizes.
nlohmann::json disk_usage(store::Store& store);

}  // namespace quilmor::install
