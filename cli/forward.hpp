// The command line's way into a running launcher: while the launcher holds
// the data folder, a writing subcommand sends its calls over the launcher's
// instance socket and hears the launcher's events, so that the window shows
// what the command does and the command prints what it prints on its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cli/cli.hpp"
#include "os/unique_fd.hpp"

namespace quilmor::cli {

// How long a launcher may take to answer before it counts as gone: the
// first answer, and any silence while connected (it says it is alive twice
// a second however busy its commands are).
inline constexpr std::chrono::milliseconds launcher_patience{2000};

class Launcher {
  public:
    enum class Reach {
        Connected,
        Absent,  // nothing listens for this data folder
        Silent,  // something listens but closed the connection at once
    };
    struct Connection {
        Reach reach;
        std::unique_ptr<Launcher> launcher;
        std::string why;
    };
    // Connects to the launcher of `data_dir` and subscribes to its events,
    // which go to `events` from then on. A launcher that then does not answer
    // within 2 s ends the command (exit 2, as one found silent at the start).
    static Connection connect(const std::filesystem::path& data_dir, CliEvents& events);

    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Runs one command in the launcher as `window` and waits for its answer.
    Context::Answer call(const std::string& window, const std::string& name, const std::string& args_json);

  private:
    Launcher(os::UniqueFd fd, CliEvents& events);
    void read_answers();
    [[noreturn]] void lost(const std::string& why);

    os::UniqueFd m_fd;
    CliEvents& m_events;
    std::mutex m_lock;
    std::condition_variable m_answered;
    uint64_t m_next_id = 1;
    std::map<uint64_t, std::optional<Context::Answer>> m_waiting;
    std::atomic<bool> m_closing{false};
    // Set by the answer to the greeting, or by a reply, which may come first:
    // a call can be answered while the launcher's main loop is still busy.
    std::atomic<bool> m_greeted{false};
    std::thread m_reader;
};

}  // namespace quilmor::cli
