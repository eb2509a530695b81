// Values compiled into the launcher that a deployment may change: every
// address and prefix the back end trusts lives here and nowhere else.
#pragma once

#include <string_view>

namespace quilmor::config {

inline constexpr std::string_view product_name = "Quilmor";
inline constexpr std::string_view version = "1.0.0";
inline constexpr std::string_view app_id = "com.quilmor.app";
inline constexpr std::string_view description = "Quilmor – indie game launcher";
inline constexpr std::string_view user_agent = "QuilmorLauncher/1.0.0";

// The platform key the store uses for builds of this operating system.
#if defined(_WIN32)
inline constexpr std::string_view platform_key = "WINDOWS";
#else
inline constexpr std::string_view platform_key = "LINUX";
#endif

// The store service (launcher API) and the host of its browser games.
inline constexpr std::string_view store_origin = "https://store.quilmor.gg";
inline constexpr std::string_view games_origin = "https://play.quilmor.gg";
// Every launcher token the store issues starts with these four characters.
inline constexpr std::string_view token_prefix = "qlt_";

// The self-update feed and the public key its packages are signed with.
inline constexpr std::string_view update_feed = "https://downloads.quilmor.gg/launcher/latest.json";
inline constexpr std::string_view update_pubkey = "RWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

}  // namespace quilmor::config
