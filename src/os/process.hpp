// Starting game processes and waiting for them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
    // When set, the child's standard output and error go to this file
    // (created or emptied, 0600) instead of ours: a runner's complaints are
    // read back from it when the game fails to start.
    std::filesystem::path output_file;
};

// Starts the program in a session of its own (it outlives the launcher),
// with only the standard streams inherited. The error is the system's
// description with " (os error N)".
Result<pid_t> spawn_detached(const SpawnRequest& request);

// Blocks until the process ends. Its exit status, or minus the signal number
// when a signal ended it; none when the status cannot be read.
std::optional<int> wait_exit_code(pid_t pid);

// Waits at most `timeout` for the process to end; its exit code as
// wait_exit_code gives it, or none while it still runs (not reaped then).
struct Exited {
    std::optional<int> code;
};
std::optional<Exited> wait_exit_for(pid_t pid, std::chrono::milliseconds timeout);

// Runs a short helper (a version query, a setup step) to its end, its output
// collected. A helper still running after `timeout` is killed with its
// process group and reported as such. The error is the system's description.
struct Finished {
    std::optional<int> exit_code;
    std::string output;
    bool timed_out = false;
};
Result<Finished> run_to_end(const SpawnRequest& request, std::chrono::milliseconds timeout);

// Where `name` is found on PATH as an executable file, or none.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// The last `count` non-empty lines of a text file, at most `max_bytes` read
// from its end.
std::vector<std::string> last_lines(const std::filesystem::path& file, size_t count, size_t max_bytes = 16384);

}  // namespace quilmor::os
