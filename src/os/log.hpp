// The one trace of failures the launcher deliberately goes on after: a cache
// or a state file that could not be written, a clean-up that failed. Nothing
// the user has to act on, but never silent.
#pragma once

#include <string_view>

namespace quilmor::os {

// Writes "quilmor: <what>: <reason>" as one line to standard error.
void log_ignored(std::string_view what, std::string_view reason);

}  // namespace quilmor::os
