/*
 * Starts programs with posix_spawn, passes text to them and reads their output through pipes, and
 * turns the way they ended into one number. run_process fills in the options, constructs a
 * ChildProcess and hands over to collect, which drains both pipes with poll and then reaps the
 * child through wait. The exit code that wait stores is the shared state: signal, wait and stop
 * look at it first, so a child already reaped is not signalled or waited for again.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quilmor::test {

using namespace std::chrono;

// Drops inherited entries that have a change, then appends the new values, so a replaced variable
// appears once. With A=1 inherited, a change to "2" leaves just "A=2", at the end, and nullopt
// leaves no A at all.
std::vector<std::string> environment_with(const EnvChanges& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!changes.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value) env.push_back(name + "=" + *value);
    }
    return env;
}

namespace {

// Keeps exits and signals apart by sign: exit(3) gives 3, a SIGKILL gives -9.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

// Adds the spawn action for one output stream; returns the parent's read end of a pipe, or -1.
int redirect(posix_spawn_file_actions_t& actions, const Output& output, int fd, std::vector<int>& child_ends) {
    switch (output.to) {
        case Output::To::Ours:
            return -1;
        case Output::To::File:
            posix_spawn_file_actions_addopen(&actions, fd, output.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            return -1;
        case Output::To::Pipe: {
            int ends[2];
            // Close-on-exec keeps the original pipe ends out of the started program. The dup2 copy
            // does not inherit that flag, so the child keeps just the stream numbers it is meant
            // to have.
            if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            posix_spawn_file_actions_adddup2(&actions, ends[1], fd);
            child_ends.push_back(ends[1]);
            return ends[0];
        }
    }
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) throw std::invalid_argument("no program to start");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<int> child_ends;
    int input[2] = {-1, -1};
    if (options.input) {
        if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        child_ends.push_back(input[0]);
    }
    m_out = redirect(actions, options.out, STDOUT_FILENO, child_ends);
    m_err = redirect(actions, options.err, STDERR_FILENO, child_ends);

    std::vector<std::string> env_strings = environment_with(options.env);
    std::vector<char*> envp;
    // These pointers point into env_strings, which must stay unchanged until the spawn returns.
    // The final nullptr marks the end of the array, as it does for cargv below.
    envp.reserve(env_strings.size() + 1);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    cargv.reserve(args.size() + 1);
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    // Uses the path as given, with no search through PATH. The error comes back as the return
    // value, not in errno, hence strerror(rc) below.
    const int rc = posix_spawn(&m_pid, cargv[0], &actions, nullptr, cargv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While we hold a write end ourselves, the pipe never reports its end, and collect would read
    // on until its deadline.
    for (const int fd : child_ends) ::close(fd);
    if (rc != 0) {
        // The destructor does not run for a constructor that throws, so our pipe ends are closed
        // here.
        m_pid = -1;
        if (input[1] >= 0) ::close(input[1]);
        close_pipes();
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    // Closing the write end is what lets the child see the end of its input, also when there was
    // nothing to write.
    if (options.input) {
        // Small texts only: the whole input fits in the pipe before the child reads it.
        if (!options.input->empty()) (void)!::write(input[1], options.input->data(), options.input->size());
        ::close(input[1]);
    }
}

ChildProcess::~ChildProcess() {
    // The child is stopped before its pipes close, so that it does not meet a broken pipe while
    // shutting down.
    stop();
    close_pipes();
}

void ChildProcess::close_pipes() {
    for (int* fd : {&m_out, &m_err}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void ChildProcess::signal(int signo) const {
    // Once the child is reaped the system may give its pid to another process, which a late kill
    // would hit.
    if (m_pid > 0 && !m_exit_code) ::kill(m_pid, signo);
}

std::optional<int> ChildProcess::wait(milliseconds limit) {
    if (m_exit_code || m_pid <= 0) return m_exit_code;
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
        // The child is checked before the clock, so even a zero or negative limit gets one look;
        // collect relies on this when its deadline has just passed.
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) return m_exit_code = decode_status(status);
        if (r < 0) return m_exit_code = -1;
        if (steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

int ChildProcess::stop(milliseconds grace) {
    if (m_pid <= 0) return -1;
    if (m_exit_code) return *m_exit_code;
    signal(SIGTERM);
    if (auto code = wait(grace)) return *code;
    signal(SIGKILL);
    return wait(seconds(10)).value_or(-1);
}

ChildProcess::Collected ChildProcess::collect(steady_clock::time_point deadline) {
    Collected c;
    // poll skips negative descriptors and reports nothing for them. A stream that was not piped,
    // or that is set to -1 once finished, thus drops out without special handling.
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    char buf[4096];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        // Rounds down to whole milliseconds: with 0.9 ms left this is 0 and counts as timed out.
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) {
            c.timed_out = true;
            signal(SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left)) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report POLLHUP without POLLIN; the read must still run then, to
            // return 0 and end the stream.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                fds[i].fd = -1;
            } else {
                (i == 0 ? c.out : c.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    close_pipes();
    // A child can close its output and still run on; the deadline holds for that too.
    if (!c.timed_out) {
        const auto code = wait(duration_cast<milliseconds>(deadline - steady_clock::now()));
        if (code) {
            c.exit_code = *code;
            return c;
        }
        c.timed_out = true;
        signal(SIGKILL);
    }
    // A child killed at the deadline normally gives -9. Had it ended by itself just before the
    // kill, its own code stands, with timed_out still true.
    c.exit_code = wait(seconds(10)).value_or(-1);
    return c;
}

ProcessResult run_process(const std::vector<std::string>& argv, const EnvChanges& env, milliseconds timeout) {
    // Taken before the spawn, so that both the time limit and `took` include starting the program.
    const auto started = steady_clock::now();
    ChildOptions options;
    options.env = env;
    options.out = Output::pipe();
    options.err = Output::pipe();
    options.input = "";
    ChildProcess child(argv, options);
    auto c = child.collect(started + timeout);
    ProcessResult r;
    r.exit_code = c.exit_code;
    r.out = std::move(c.out);
    r.err = std::move(c.err);
    r.timed_out = c.timed_out;
    r.took = duration_cast<milliseconds>(steady_clock::now() - started);
    return r;
}

}  // namespace quilmor::test
