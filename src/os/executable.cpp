/*
 * Resolves the running program's path from the kernel's link, through the overload that reports
 * errors instead of throwing.
 */
#include "os/executable.hpp"

#include <system_error>

#include "os/sys_error.hpp"

namespace quilmor::os {

Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(describe(ec));
    return path;
}

}  // namespace quilmor::os
