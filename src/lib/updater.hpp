// The launcher's self-update, without any window: reading the update feed,
// deciding whether it offers a newer launcher, downloading and verifying the
// new executable, swapping it in beside the running one and asking the front
// end to restart. Nothing is kept between calls: installing reads the feed
// again, so it always installs what the feed offers now. Every function that
// touches the network or the disk blocks; call those on a worker thread.
#pragma once

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "lib/commands.hpp"
#include "os/result.hpp"

namespace quilmor::lib {

// What the feed offers when it names a newer launcher than the running one.
struct UpdateOffer {
    std::string version;
    std::string current_version;
    std::optional<std::string> date;   // the feed's `pub_date`, unchanged
    std::optional<std::string> notes;  // the feed's `notes`
    std::string url;                   // the package: the new executable
    std::string signature;             // its minisign signature, as the feed gives it
};

struct UpdaterSettings {
    std::string feed_url;
    std::string public_key;
    std::string current_version;
};

// What `updater_check` answers in a build configured without an update key
// (developers' builds, distribution packages updated by their package manager).
inline constexpr std::string_view no_self_update_text =
    "This build of Quilmor doesn’t update itself: updates come with your system’s updates";

enum class EnvOverrides { Ignore, Honour };

// The configured feed address and key (os/build_config.hpp) and our own
// version; with EnvOverrides::Honour, QUILMOR_UPDATE_FEED and
// QUILMOR_UPDATE_PUBKEY replace the first two. Without an argument they are
// honoured only in builds configured for testing, never in a release.
UpdaterSettings updater_settings(EnvOverrides overrides);
UpdaterSettings updater_settings();

// The feed's member for this build: "linux-x86_64" on our x86-64 build.
std::string_view update_platform_key();

// Orders two semantic versions (2.0.0 precedence rules: pre-releases before
// the release, build metadata ignored). Nothing when either is not one.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

// Reads a feed document. A document that is not a well-formed feed, or lacks
// a usable entry for this platform, is an error even when it offers nothing
// newer; otherwise the offer when its version is newer than current_version.
Result<std::optional<UpdateOffer>> read_update_feed(std::string_view document, std::string_view current_version);

// Fetches the feed and reads it.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings);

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
