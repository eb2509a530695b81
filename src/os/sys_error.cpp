#include "os/sys_error.hpp"

#include <cstring>

namespace quilmor::os {

std::string describe_errno(int err) {
    char buf[256];
    // The GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string describe(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return describe_errno(ec.value());
    }
    return ec.message();
}

}  // namespace quilmor::os
