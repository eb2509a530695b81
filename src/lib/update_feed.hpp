// The update feed: where it is, how to read it, and whether it offers a
// launcher newer than the running one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// Reads a feed document. A document that is not a well-formed feed, or lacks
// a usable entry for this platform, is an error even when it offers nothing
// newer; otherwise the offer when its version is newer than current_version.
Result<std::optional<UpdateOffer>> read_update_feed(std::string_view document, std::string_view current_version);

// Fetches the feed and reads it.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings);

}  // namespace quilmor::lib
