// Free and total space of the volume holding a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quilmor::os {

struct VolumeSpace {
    uint64_t free_bytes = 0;  // available to this user
    uint64_t total_bytes = 0;
    // The unit space is handed out in: a file of one byte takes this much.
    uint64_t block_bytes = 4096;
};

std::optional<VolumeSpace> volume_space(const std::filesystem::path& folder);

}  // namespace quilmor::os
