/*
 * Asks statvfs about the folder and scales its block counts to bytes; a failed call gives none.
 */
#include "os/volume.hpp"

#include <sys/statvfs.h>

namespace quilmor::os {

std::optional<VolumeSpace> volume_space(const std::filesystem::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
    // Both counts are in f_frsize units, not f_bsize.
    return VolumeSpace{static_cast<uint64_t>(st.f_bavail) * st.f_frsize,
                       static_cast<uint64_t>(st.f_blocks) * st.f_frsize, static_cast<uint64_t>(st.f_frsize)};
}

}  // namespace quilmor::os
