// Named moments at which a testing build can be made to die on the spot, so
// that tests can show what a crash there leaves behind. Release builds
// compile every call away.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "os/config.hpp"

namespace quilmor::os {

// In a testing build, kills the process with SIGKILL (nothing is flushed,
// no destructor runs) when QUILMOR_TEST_CRASH_AT names `step`.
inline void crash_point(std::string_view step) {
    if constexpr (config::testing_build) {
        const char* wanted = std::getenv("QUILMOR_TEST_CRASH_AT");
        if (wanted != nullptr && step == wanted) ::kill(::getpid(), SIGKILL);
    }
}

}  // namespace quilmor::os
