// Running: the games whose processes the launcher started and is watching,
// by slug. A slug is reserved while its launch is under way, so two quick
// launches of one game start one process. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quilmor::lib {

// How Stop ends a running game.
struct GameStopper {
    pid_t pid = 0;
    // A Windows game's runner and prefix folder, whose processes are ended
    // with it when the game does not end in time.
    std::string runner;
    std::string prefix_root;
};

class Running {
  public:
    // Claims the slug for a launch; false when it is running or being launched.
    bool reserve(const std::string& slug);
    // The launch failed before a process existed.
    void release(const std::string& slug);
    // The process exists; start_time is Unix seconds. `stopper` is how Stop
    // ends it.
    void started(const std::string& slug, uint64_t start_time, GameStopper stopper = {});
    // The process has ended.
    void remove(const std::string& slug);

    // Running or being launched: uninstall must wait either way.
    bool busy(const std::string& slug) const;
    // Slugs of games whose process exists.
    std::vector<std::string> slugs() const;
    // How to stop the game's process; none when it is not running.
    std::optional<GameStopper> stopper(const std::string& slug) const;

  private:
    struct Entry {
        uint64_t start_time = 0;
        bool process_exists = false;
        GameStopper stopper;
    };
    mutable std::mutex m_lock;
    std::map<std::string, Entry> m_entries;
};

}  // namespace quilmor::lib
