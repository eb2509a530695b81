// The launcher's way of quoting a system error in a message: the system's
// description followed by " (os error N)".
#pragma once

#include <string>
#include <system_error>

namespace quilmor::os {

std::string describe_errno(int err);
std::string describe(const std::error_code& ec);

}  // namespace quilmor::os
