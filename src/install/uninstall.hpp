// Removing installed games and measuring the library.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "os/result.hpp"
#include "store/store.hpp"

namespace quilmor::install {

// True when the game folder may be deleted: it holds the ".quilmor" marker
// or lies inside the library folder, and it is neither the library folder,
// the home folder, a filesystem root nor a folder holding any of them.
bool may_delete_game_dir(const std::filesystem::path& dir, const std::filesystem::path& library_dir);

// Deletes the game's folder when that is safe, then forgets the record.
// Errors: "Could not delete files: …" (the record stays).
Status uninstall_game(store::Store& store, const std::string& slug);

// The library's disk usage, keys sorted; corrects and saves stale sizes.
nlohmann::json disk_usage(store::Store& store);

}  // namespace quilmor::install
