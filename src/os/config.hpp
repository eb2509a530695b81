// Values compiled into the launcher that a deployment may change: every
// address and prefix the back end trusts lives here and nowhere else.
#pragma once

#include <string_view>

// The version, the update feed and key, and whether this is a build for
// testing: the values a build is configured with.
#include "os/build_config.hpp"

namespace quilmor::config {

inline constexpr std::string_view product_name = "Quilmor";
inline constexpr std::string_view app_id = "com.quilmor.app";
inline constexpr std::string_view description = "Quilmor – indie game launcher";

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

}  // namespace quilmor::config
