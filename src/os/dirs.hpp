// Where the launcher keeps its files on this system. Resolved once at start-up.
#pragma once

#include <filesystem>
#include <optional>

namespace quilmor::os {

// QUILMOR_DATA_DIR verbatim, else $XDG_DATA_HOME/com.quilmor.app, else
// ~/.local/share/com.quilmor.app; none when no home can be found either.
std::optional<std::filesystem::path> data_dir();

// $HOME, else the password database entry of the current user.
std::optional<std::filesystem::path> home_dir();

// QUILMOR_LIBRARY_DIR verbatim, else the home folder (or the data folder when
// there is no home) joined with "Quilmor Games".
std::filesystem::path default_library_dir(const std::filesystem::path& data_dir);

// $XDG_CONFIG_HOME/com.quilmor.app, else ~/.config/com.quilmor.app: the
// window-state file and the token key file live here, outside the data folder.
std::optional<std::filesystem::path> config_dir();

}  // namespace quilmor::os
