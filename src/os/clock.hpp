// The wall clock as the launcher records it: whole seconds since the Unix
// epoch, in install records, play sessions and the local store's data.
#pragma once

#include <cstdint>

namespace quilmor::os {

// Seconds since 1970-01-01 UTC; 0 for a clock set before then.
std::uint64_t unix_now();

}  // namespace quilmor::os
