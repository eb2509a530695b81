/*
 * Starts programs in sessions of their own, waits for them, and offers two small helpers for
 * finding programs and reading log tails. spawn_detached builds the environment, arguments and
 * descriptors of the child; run_to_end adds a temporary output file, waits through wait_exit_for
 * and kills the child's group when time runs out. Each successful spawn leaves a child that must
 * be waited for once, or it remains a zombie. Exit codes share one form: the program's own code,
 * or the negative number of the signal that ended it.
 */
#include "os/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "os/env.hpp"
#include "os/files.hpp"
#include "os/sys_error.hpp"
#include "os/unique_fd.hpp"

extern char** environ;

namespace quilmor::os {

Result<pid_t> spawn_detached(const SpawnRequest& request) {
    std::map<std::string, std::string> overrides;
    // For a name given twice in extra_env, the last value wins.
    for (const auto& [name, value] : request.extra_env) overrides[name] = value;
    std::vector<std::string> env_strings;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::string name = eq ? std::string(static_cast<const char*>(*e), eq) : std::string(*e);
        // Inherited entries that are overridden are left out, as a duplicate name would leave it
        // to the child which value it sees.
        if (!overrides.contains(name)) env_strings.emplace_back(*e);
    }
    for (const auto& [name, value] : overrides) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    envp.reserve(env_strings.size() + 1);
    // envp points into env_strings, which must not change from here until posix_spawn has
    // returned.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string program = request.program.string();
    std::vector<std::string> args = request.args;
    std::vector<char*> argv;
    // By convention argv[0] is the program itself; request.args holds only what follows it.
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // No descriptor of ours (sockets, the data-folder lock, log files) reaches the game.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const std::string output = request.output_file.string();
    if (!output.empty()) {
        // File actions run in the order they are added. The output is opened after the closing of
        // descriptors and before the change of folder, so a relative output path is resolved
        // against the launcher's working directory, not the child's.
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    const std::string workdir = request.working_dir.string();
    if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t all_signals;
    sigfillset(&all_signals);
    // Blocked and ignored signals both survive an exec. Without this reset, a mask set in the
    // calling thread or an ignored SIGPIPE would carry over into the child.
    posix_spawnattr_setsigmask(&attr, &no_signals);
    posix_spawnattr_setsigdefault(&attr, &all_signals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // posix_spawn returns the error number itself, so rc is described rather than errno.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(describe_errno(rc));
    return pid;
}

std::optional<int> wait_exit_code(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        // Reached for instance when the child has already been waited for, as its status can be
        // collected only once.
        return std::nullopt;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by SIGKILL (9) gives -9, which no ordinary exit code (0 to 255) can equal.
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return std::nullopt;
}

namespace {

std::optional<int> decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return std::nullopt;
}

}  // namespace

// An empty result means the child is still running and still has to be waited for. An Exited
// without a code means it is gone, or cannot be waited for, and its status is unknown.
std::optional<Exited> wait_exit_for(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return Exited{decode_status(status)};
        if (r < 0 && errno != EINTR) return Exited{std::nullopt};
        // Tested after waitpid, so even a timeout of 0 looks once. With 50 ms, the looks fall at
        // roughly 0, 20, 40 and 60 ms.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Result<Finished> run_to_end(const SpawnRequest& request, std::chrono::milliseconds timeout) {
    // The output goes through a file rather than a pipe: a helper that
    // starts a long-lived server (wineboot starts wineserver) would keep a
    // pipe's write end open long after it has ended itself.
    char name[] = "/tmp/quilmor-run-XXXXXX";
    // The child opens the file again by name, so this descriptor keeps its own offset at 0 and
    // reads the output from the start.
    const UniqueFd out{::mkostemp(name, O_CLOEXEC)};
    if (!out) return fail(describe_errno(errno));
    const std::filesystem::path out_path(static_cast<const char*>(name));
    SpawnRequest with_output = request;
    with_output.output_file = out_path;
    Result<pid_t> pid = spawn_detached(with_output);
    if (!pid.ok()) {
        ::unlink(name);
        return pid.failure();
    }
    Finished done;
    std::optional<Exited> exited = wait_exit_for(*pid, timeout);
    if (!exited) {
        // Its own session: the group is the helper and whatever it started.
        ::kill(-*pid, SIGKILL);
        done.timed_out = true;
        // The kill only ends the child; this wait collects it. Until then its pid cannot be
        // reused, so the group signalled above is still the right one.
        exited = Exited{wait_exit_code(*pid)};
    }
    done.exit_code = exited->code;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
        // The size is tested before appending, so full reads stop at 69632 bytes: sixteen pieces
        // reach 65536 exactly, and one more is still added.
        if (n <= 0 || text.size() > 65536) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    done.output = std::move(text);
    ::unlink(name);
    return done;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    // A name with a slash is already a path, and PATH does not apply to it.
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const std::string path = env_text("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(':', start), path.size());
        // An empty entry is the current folder, which we never search.
        if (end > start) {
            const std::filesystem::path candidate = std::filesystem::path(path.substr(start, end - start)) / name;
            struct stat st {};
            // Folders usually carry the execute bit too, so access alone would accept one; stat
            // follows links, so a link to a program counts.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::vector<std::string> last_lines(const std::filesystem::path& file, size_t count, size_t max_bytes) {
    const UniqueFd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (!fd) return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {};
    const off_t size = st.st_size;
    // Only the tail is read: with 100 bytes and a max_bytes of 30, reading starts at 70. The
    // window may open in the middle of a line, whose remainder then counts as a line.
    const off_t from = size > static_cast<off_t>(max_bytes) ? size - static_cast<off_t>(max_bytes) : 0;
    std::string text(static_cast<size_t>(size - from), '\0');
    const ssize_t n = pread_full(fd.get(), text.data(), text.size(), from);
    if (n <= 0) return {};
    // The file may have shrunk since fstat; the unread zero bytes are cut off.
    text.resize(static_cast<size_t>(n));
    std::deque<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) {
            lines.push_back(std::move(line));
            // Keeps no more than the newest `count` lines while scanning; a count of 0 drops each
            // line again at once.
            if (lines.size() > count) lines.pop_front();
        }
        at = end + 1;
    }
    return {lines.begin(), lines.end()};
}

}  // namespace quilmor::os
