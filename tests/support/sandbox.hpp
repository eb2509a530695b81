// Test fixtures: a fresh folder per test, environment variables restored on
// scope exit, and small file helpers.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilmor::test {

// A new empty folder under the system's temporary folder, removed at the end.
class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

// Sets or unsets environment variables; restores the previous values when destroyed.
class EnvGuard {
  public:
    EnvGuard() = default;
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

  private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Polls pred every few milliseconds until it holds; false on timeout.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20));

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// Standard base64 with padding, as minisign writes it.
std::string base64(std::string_view bytes);

// This process's environment with `extra` set over it, as "NAME=value" texts
// for posix_spawn.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra);

// Runs a program and collects its exit code and output (stdout, stderr apart).
struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& extra_env = {}, std::string_view stdin_text = {});

}  // namespace quilmor::test
