#include "devstore_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <openssl/evp.h>

extern char** environ;

namespace devstore_test {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

std::vector<std::string> environment_with(const EnvChanges& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!changes.count(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

// Starts `program` with its standard output on a pipe; returns the pid and the read end.
std::pair<int, int> spawn(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_s = environment_with(env);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    return {pid, fds[0]};
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

// Waits for `pid` at most `limit`; returns nullopt when it still runs.
std::optional<int> wait_for(int pid, milliseconds limit) {
    auto deadline = steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return decode_status(status);
        if (r < 0) return -1;
        if (steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

}  // namespace

Sandbox::Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "devstore-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

Sandbox::~Sandbox() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

Finished run_program(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
                     milliseconds timeout) {
    auto started = steady_clock::now();
    auto [pid, out] = spawn(program, args, env);
    Finished f;
    auto deadline = started + timeout;
    char buf[4096];
    for (;;) {
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) {
            f.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0) break;
        f.out.append(buf, static_cast<std::size_t>(n));
    }
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    f.exit_code = decode_status(status);
    f.took = duration_cast<milliseconds>(steady_clock::now() - started);
    return f;
}

Devstore::Devstore(std::vector<std::string> args, const EnvChanges& env) {
    args.insert(args.begin(), {"--port", "0", "--quiet"});
    std::tie(m_pid, m_stdout) = spawn(QUILMOR_DEVSTORE_BIN, args, env);
    std::string line;
    auto deadline = steady_clock::now() + seconds(60);
    while (line.find('\n') == std::string::npos) {
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        pollfd p{m_stdout, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char c;
        if (read(m_stdout, &c, 1) != 1) break;
        line += c;
    }
    try {
        std::size_t used = 0;
        m_port = std::stoi(line, &used);
        if (used + 1 != line.size()) throw std::invalid_argument(line);
    } catch (const std::exception&) {
        stop();
        throw std::runtime_error("quilmor-devstore did not print its port; first line: \"" + line + "\"");
    }
}

Devstore::~Devstore() { stop(); }

int Devstore::stop() {
    if (m_pid < 0) return -1;
    kill(m_pid, SIGTERM);
    auto code = wait_for(m_pid, seconds(10));
    if (!code) {
        kill(m_pid, SIGKILL);
        code = wait_for(m_pid, seconds(10));
    }
    m_pid = -1;
    if (m_stdout >= 0) close(m_stdout);
    m_stdout = -1;
    return code.value_or(-1);
}

httplib::Client Devstore::client() const {
    httplib::Client c("127.0.0.1", m_port);
    c.set_connection_timeout(5);
    c.set_read_timeout(20);
    return c;
}

std::vector<std::string> signed_in_args(std::vector<std::string> more) {
    more.insert(more.begin(), {"--token", sample_token});
    return more;
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

ApiAnswer call_raw(const Devstore& store, const std::string& method, const std::string& path, const std::string& body,
                   const std::optional<std::string>& token) {
    auto c = store.client();
    httplib::Headers headers = token ? bearer(*token) : httplib::Headers{};
    httplib::Result r = method == "GET"    ? c.Get(path, headers)
                        : method == "POST" ? c.Post(path, headers, body, "application/json")
                                           : throw std::invalid_argument(method);
    if (!r) throw std::runtime_error(method + " " + path + " failed: " + httplib::to_string(r.error()));
    ApiAnswer a;
    a.status = r->status;
    a.raw = r->body;
    a.data = json::parse(r->body, nullptr, false);
    return a;
}

ApiAnswer call(const Devstore& store, const std::string& method, const std::string& path, const json& body,
               const std::optional<std::string>& token) {
    return call_raw(store, method, path, body.is_null() ? "" : body.dump(), token);
}

std::string sha256_hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    std::string hex;
    char b[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, "%02x", digest[i]);
        hex += b;
    }
    return hex;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace devstore_test
