// Test support for the local store service: a sandbox folder, a child process
// runner, and a running quilmor-devstore on 127.0.0.1 with a port of its own
// choosing. Nothing is mocked: every test talks to the real programs.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace devstore_test {

using json = nlohmann::json;

// A fresh folder under the system's temporary folder, removed with its contents.
class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct Finished {
    int exit_code = -1;  // minus the signal number when a signal ended it
    std::string out;
    std::chrono::milliseconds took{0};
    bool timed_out = false;
};

// Runs a program to its end (or kills it after `timeout`), collecting its standard output.
Finished run_program(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A running quilmor-devstore. The constructor waits for the port line; the
// destructor stops the service with SIGTERM.
class Devstore {
  public:
    explicit Devstore(std::vector<std::string> args = {}, const EnvChanges& env = {});
    ~Devstore();
    Devstore(const Devstore&) = delete;
    Devstore& operator=(const Devstore&) = delete;

    int port() const { return m_port; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    httplib::Client client() const;
    // Sends SIGTERM and waits; returns the exit code (minus the signal number if killed).
    int stop();

  private:
    int m_pid = -1;
    int m_stdout = -1;
    int m_port = 0;
};

// A token that every Devstore started with `signed_in_args()` accepts.
inline const std::string sample_token = "qlt_test_sample_user_token_0001";
std::vector<std::string> signed_in_args(std::vector<std::string> more = {});

httplib::Headers bearer(const std::string& token = sample_token);

// Calls the launcher API and parses the answer; `body` null sends no body.
struct ApiAnswer {
    int status = 0;
    json data;  // discarded when the body was not JSON
    std::string raw;
};
ApiAnswer call(const Devstore& store, const std::string& method, const std::string& path, const json& body = nullptr,
               const std::optional<std::string>& token = sample_token);
// The same with a body sent exactly as given.
ApiAnswer call_raw(const Devstore& store, const std::string& method, const std::string& path, const std::string& body,
                   const std::optional<std::string>& token = sample_token);

std::string sha256_hex(const std::string& data);
std::string read_file(const std::filesystem::path& path);

}  // namespace devstore_test
