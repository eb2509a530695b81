// Test support for the local store service: a running quilmor-devstore on
// 127.0.0.1 with a port of its own choosing, and calls to its launcher API.
// Nothing is mocked: every test talks to the real programs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/bytes.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace devstore_test {

using Json = nlohmann::json;

using quilmor::test::EnvChanges;
using quilmor::test::ProcessResult;
using quilmor::test::read_file;
using quilmor::test::run_process;
using quilmor::test::Sandbox;
using quilmor::test::sha256_hex;

// A running quilmor-devstore. The constructor waits for the port line; the
// destructor stops the service with SIGTERM.
class Devstore {
  public:
    explicit Devstore(std::vector<std::string> args = {}, const EnvChanges& env = {});
    Devstore(const Devstore&) = delete;
    Devstore& operator=(const Devstore&) = delete;

    int port() const { return m_port; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    httplib::Client client() const;
    // Sends SIGTERM and waits; returns the exit code (minus the signal number if killed).
    int stop() { return m_process.stop(); }

  private:
    quilmor::test::ChildProcess m_process;
    int m_port = 0;
};

// The environment of quilmor-cli against `store_url` with every folder of
// its own under `box`, no display and no session bus; the demo game writes
// what it was given into box/demo-output.json.
EnvChanges cli_env(const std::string& box, const std::string& store_url);

// A token that every Devstore started with `signed_in_args()` accepts.
inline const std::string sample_token = "qlt_test_sample_user_token_0001";
std::vector<std::string> signed_in_args(std::vector<std::string> more = {});

httplib::Headers bearer(const std::string& token = sample_token);

// Calls the launcher API and parses the answer; `body` null sends no body.
struct ApiAnswer {
    int status = 0;
    Json data;  // discarded when the body was not JSON
    std::string raw;
};
ApiAnswer call(const Devstore& store, const std::string& method, const std::string& path, const Json& body = nullptr,
               const std::optional<std::string>& token = sample_token);
// The same with a body sent exactly as given.
ApiAnswer call_raw(const Devstore& store, const std::string& method, const std::string& path, const std::string& body,
                   const std::optional<std::string>& token = sample_token);

// The entries of a ZIP or tar.gz archive held in memory; a test failure when
// the bytes are no archive.
struct Entry {
    std::string path;
    bool is_dir = false;
    unsigned perm = 0;
    std::string data;
};
std::vector<Entry> list_archive(const std::string& bytes);

// The build manifest of a game for a platform, asked without a token unless
// one is given; a test failure unless it is answered with 200.
Json manifest(const Devstore& store, const std::string& slug, const std::string& platform = "LINUX",
              const std::optional<std::string>& token = std::nullopt);

// GETs a URL of the service (a build download); a test failure when it cannot.
std::string download(const Devstore& store, const std::string& url, const httplib::Headers& headers = {});

}  // namespace devstore_test
