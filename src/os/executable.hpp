// Where the running program's file is, as the kernel names it.
#pragma once

#include <filesystem>

#include "os/result.hpp"

namespace quilmor::os {

// The target of /proc/self/exe, or the system's description of why it cannot
// be read. Once the file has been replaced or removed the kernel adds
// " (deleted)" to the name; callers that care must look for it.
Result<std::filesystem::path> executable_path();

}  // namespace quilmor::os
