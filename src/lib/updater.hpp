// The launcher's self-update, without any window: downloading and verifying
// the new executable the feed offers (lib/update_feed.hpp), swapping it in
// beside the running one and asking the front end to restart. Nothing is kept
// between calls: installing reads the feed again, so it always installs what
// the feed offers now. Every function that touches the network or the disk
// blocks; call those on a worker thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "lib/commands.hpp"
#include "lib/semver.hpp"
#include "lib/update_feed.hpp"
#include "os/result.hpp"

namespace quilmor::lib {

// Verifies that the offer's signature parses and names `public_key` (so a
// wrong key fails before any download), creates the new file beside
// `executable`, downloads into it while hashing, verifies the signature,
// syncs it and makes it 0755, keeps the current file as "<name>.old" and
// renames the new one over `executable`. On failure nothing beside
// `executable` has changed.
Status install_update(const UpdateOffer& offer, std::string_view public_key, const std::filesystem::path& executable);

// "<name>.old" beside the executable: the version an update replaced.
std::filesystem::path previous_executable_path(const std::filesystem::path& executable);

// Checks the feed again, installs its offer over `executable` and asks
// `control` to restart. Fails when there is nothing newer to install.
Status download_and_install(const UpdaterSettings& settings, const std::filesystem::path& executable,
                            AppControl& control);

// The running executable (/proc/self/exe), resolved on the first call and
// remembered: once an update has been swapped in, the link names the kept
// old file, and the restart must start the path we were started from.
// The front end's restart should use this path too.
Result<std::filesystem::path> running_executable();

// {version, currentVersion, date, notes}: the `updater_check` result.
Json update_offer_to_json(const UpdateOffer& offer);

}  // namespace quilmor::lib
