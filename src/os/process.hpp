// Starting game processes and waiting for them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/result.hpp"

namespace quilmor::os {

struct SpawnRequest {
    std::filesystem::path program;
    std::vector<std::string> args;  // without the program name
    std::filesystem::path working_dir;
    // Added to our own environment for the child only; a name we already
    // have is replaced. Never put into this process's environment, so a
    // secret given to one game cannot leak into the next.
    std::vector<std::pair<std::string, std::string>> extra_env;
};

// Starts the program in a session of its own (it outlives the launcher),
// with only the standard streams inherited. The error is the system's
// description with " (os error N)".
Result<pid_t> spawn_detached(const SpawnRequest& request);

// Blocks until the process ends. Its exit status, or minus the signal number
// when a signal ended it; none when the status cannot be read.
std::optional<int> wait_exit_code(pid_t pid);

}  // namespace quilmor::os
