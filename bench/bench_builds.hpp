// What the install benchmarks share: a generated game packed as ZIP or
// tar.gz, a local server for the store's manifest call and the build (with
// Range), and the means to wait for a job and to measure.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "install/progress.hpp"
#include "os/events.hpp"

namespace quilmor::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// A fast deterministic generator: the bytes only need to look like game data.
struct SplitMix {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// Roughly what a game ships: many small files, some medium, a few large;
// most bytes already compressed (textures, audio), some plain (scripts,
// levels, text).
struct PlannedFile {
    std::string name;
    uint64_t size;
    bool compressible;
};

// The files of a game of about `total` bytes, the same every time.
std::vector<PlannedFile> plan_files(uint64_t total);
void fill(std::string& buf, size_t size, bool compressible, SplitMix& rng);
void write_archive(const fs::path& out, const std::string& format, const std::vector<PlannedFile>& files);

struct Build {
    std::string format;
    fs::path file;
    uint64_t size;
    std::string sha256;
};

// The archive of `files` in `work`, packed once and kept for later runs.
Build prepare(const fs::path& work, uint64_t size_mib, const std::string& format,
              const std::vector<PlannedFile>& files);

// The child process: serves "/api/launcher/games/zip-game/manifest" (and
// tgz-game) and "/builds/zip" (and tgz), writing its port to `port_pipe`.
[[noreturn]] void serve(const std::vector<Build>& builds, int port_pipe);

// serve() in a child process, and this process's store address set to it
// (QUILMOR_API; no download throttle). Throws when it does not start.
struct Server {
    pid_t pid;
    std::string base_url;
};
Server start_server(const std::vector<Build>& builds);

// Waits for the job's final event, noting when each phase began.
class Watcher final : public os::EventSink {
  public:
    void emit(std::string_view event, const std::string& payload) override {
        if (event != install::progress_event) return;
        const Json p = Json::parse(payload);
        const std::string phase = p["phase"];
        std::lock_guard lock(m_lock);
        if (!m_times.contains(phase)) m_times[phase] = Clock::now();
        if (phase == "done" || phase == "error" || phase == "paused" || phase == "cancelled") {
            m_final = phase;
            m_message = p["message"];
            m_done.notify_all();
        }
    }
    std::pair<std::string, std::string> wait() {
        std::unique_lock lock(m_lock);
        m_done.wait(lock, [&] { return !m_final.empty(); });
        return {m_final, m_message};
    }
    Clock::time_point at(const std::string& phase) {
        std::lock_guard lock(m_lock);
        return m_times[phase];
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_done;
    std::map<std::string, Clock::time_point> m_times;
    std::string m_final;
    std::string m_message;
};

uint64_t status_kib(const char* key);
double seconds(Clock::duration d);
// Everything on disk, then `warm_mib` of memory touched and freed.
void settle(uint64_t warm_mib);
double median(std::vector<double> v);

}  // namespace quilmor::bench
