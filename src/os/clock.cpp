/*
 * Reads the system clock in whole seconds, clamping a negative count that would wrap to a huge
 * unsigned value.
 */
#include "os/clock.hpp"

#include <chrono>

namespace quilmor::os {

std::uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace quilmor::os
