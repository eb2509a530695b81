// Unpacking a verified build into its staging folder. Runs on the blocking
// pool; touches nothing outside the staging folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "os/result.hpp"

namespace quilmor::install {

// The marker that tells uninstall a folder is ours.
inline constexpr std::string_view marker_name = ".quilmor";
inline constexpr std::string_view marker_text = "installed by the Quilmor app\n";

struct ExtractLimits {
    // Bytes the unpacked files may take; none means the free space of the
    // staging folder's volume, measured when unpacking starts.
    std::optional<uint64_t> space = std::nullopt;
};

// Clears and creates the staging folder, unpacks the build by kind ("zip",
// "tar.gz", anything else a single file named after the last component of
// `file_name`), and writes the marker. Only regular files and folders are
// unpacked; every entry name must pass safe_join and must not collide with
// one already written, case folded (so that the game unpacks the same on a
// case-insensitive volume); what does not fit in `limits.space` fails with
// the system's "no space" description before the volume fills up.
Status extract_build(const std::filesystem::path& part, const std::filesystem::path& staging, std::string_view archive,
                     std::string_view file_name, const ExtractLimits& limits = {});

}  // namespace quilmor::install
