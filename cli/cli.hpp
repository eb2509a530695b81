// quilmor-cli: the launcher's back end without a window, for scripts, tests
// and support staff. Each subcommand lives in its own file and is listed in
// main.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/commands.hpp"
#include "lib/dispatcher.hpp"

namespace quilmor::cli {

// Prints events as they arrive and lets a subcommand wait for one.
class CliEvents final : public os::EventSink {
  public:
    void emit(std::string_view event, const std::string& payload_json) override;
    // Called for every event on the thread that emitted it.
    void set_listener(std::function<void(std::string_view, const std::string&)> listener);
    // Print every event on stderr as "event NAME PAYLOAD" lines.
    void set_echo(bool echo) { m_echo = echo; }

  private:
    std::mutex m_lock;
    std::function<void(std::string_view, const std::string&)> m_listener;
    std::atomic<bool> m_echo{false};
};

class CliOpener final : public os::Opener {
  public:
    bool open_url(const std::string& url) override;
    Status open_path(const std::filesystem::path& path) override;
};

class CliControl final : public lib::AppControl {
  public:
    void quit(int exit_code) override;
};

class Launcher;

struct Context {
    lib::App& app;
    const lib::Dispatcher& dispatcher;
    CliEvents& events;
    std::string window = "main";
    // Set when the launcher runs: calls go to it (forward.hpp), and `app`
    // only reads the data folder.
    Launcher* launcher = nullptr;

    // Calls a command as the window and waits for its answer.
    struct Answer {
        bool ok;
        std::string text;
    };
    Answer call(const std::string& name, const std::string& args_json) const;
};

struct Subcommand {
    std::string name;
    std::string usage;
    std::function<int(Context&, const std::vector<std::string>&)> run;
    // True when the call, with these arguments, only reads the data folder:
    // it then runs beside the launcher, without the folder's lock and without
    // writing anything there. Unset: the subcommand writes.
    std::function<bool(const std::vector<std::string>&)> reads_only = {};
};

// For subcommands that only ever read.
inline bool always_reads_only(const std::vector<std::string>&) { return true; }

// A size for people: "512 B", "1.4 MB" (decimal units).
std::string human_bytes(uint64_t bytes);

// Subcommands defined in the other files of this folder.
std::vector<Subcommand> core_subcommands();

}  // namespace quilmor::cli
