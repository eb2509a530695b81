// What an install job reaches outside itself: the store (library folder and
// registry), the event sink its progress goes to, and the runtime whose
// blocking pool does its hashing, writing and unpacking. The references
// outlive every job (they belong to the App).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/events.hpp"
#include "store/store.hpp"

namespace quilmor::install {

struct InstallContext {
    store::Store& store;
    os::EventSink& events;
    os::Executor& executor;
};

// The one-byte control flag of a job, written by the commands and read by
// the job once per received chunk.
enum class Control : uint8_t { Run = 0, Pause = 1, Cancel = 2 };
using ControlFlag = std::atomic<uint8_t>;

// Which build an install fetches and what will run it. An empty platform is
// this system's own; a Windows build names the Wine runner it was chosen for,
// which the registry keeps with the game.
struct BuildChoice {
    std::string platform;
    std::string runner;
};

// The platform key a record or a choice stands for: its own, else ours.
std::string_view platform_or_native(std::string_view platform);

inline Control control_of(const ControlFlag& flag) { return static_cast<Control>(flag.load()); }

}  // namespace quilmor::install
