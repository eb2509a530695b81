// Measuring folders on disk.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quilmor::install {

// Total size in bytes of every regular file below `dir`, links not followed
// (a link counts as nothing). 0 when the folder is missing; unreadable parts
// are skipped.
uint64_t dir_size(const std::filesystem::path& dir);

}  // namespace quilmor::install
