// Real child processes for tests: a program run to its end with its output
// collected, or one left running in the background and stopped by its id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilmor::test {

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// This process's environment with `changes` applied, as "NAME=value" texts for posix_spawn.
std::vector<std::string> environment_with(const EnvChanges& changes);

// Where one of a child's output streams goes.
struct Output {
    enum class To { Ours, Pipe, File };
    To to = To::Ours;
    std::filesystem::path file;

    static Output ours() { return {}; }
    static Output pipe() { return {To::Pipe, {}}; }
    // "/dev/null" drops the stream.
    static Output to_file(std::filesystem::path path) { return {To::File, std::move(path)}; }
};

struct ChildOptions {
    EnvChanges env;
    Output out = Output::pipe();
    Output err = Output::ours();
    // Written to the child's standard input, which is then closed; without it
    // the child shares ours.
    std::optional<std::string> input;
};

// A started program. The destructor stops it (SIGTERM, then SIGKILL) and
// reaps it, so a failing test leaves nothing running behind it.
class ChildProcess {
  public:
    // argv[0] is the program's path. Throws when it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The read ends of piped output, -1 for a stream not piped (or already read to its end).
    int out_fd() const { return m_out; }
    int err_fd() const { return m_err; }

    void signal(int signo) const;
    // The exit code (minus the signal number when a signal ended it), or
    // nullopt while it still runs after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // Sends SIGTERM, and SIGKILL when that is not enough within `grace`; returns the exit code.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

    // Reads piped output to its end, killing the child at `deadline`, and reaps it.
    struct Collected {
        int exit_code = -1;
        std::string out;
        std::string err;
        bool timed_out = false;
    };
    Collected collect(std::chrono::steady_clock::time_point deadline);

  private:
    void close_pipes();

    pid_t m_pid = -1;
    std::optional<int> m_exit_code;
    int m_out = -1;
    int m_err = -1;
};

struct ProcessResult {
    int exit_code = -1;  // minus the signal number when a signal ended it
    std::string out;
    std::string err;
    std::chrono::milliseconds took{0};
    bool timed_out = false;  // killed at the time limit
};

// Runs a program (argv[0] is its path) to its end, or kills it after
// `timeout`, and collects its exit code and output (stdout, stderr apart). Its
// standard input is empty.
ProcessResult run_process(const std::vector<std::string>& argv, const EnvChanges& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace quilmor::test
