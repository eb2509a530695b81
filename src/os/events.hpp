// Interfaces through which the back end reaches the window shell. The shell
// implements them; the command-line front end and the tests provide their own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "os/result.hpp"

namespace quilmor::os {

// Broadcasts an event to every window. Best effort: may be called from any
// thread, must not block, and a failure to deliver is silently dropped.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const std::string& payload_json) = 0;
};

// An event sink that drops everything, for contexts without listeners.
class NullEventSink final : public EventSink {
  public:
    void emit(std::string_view, const std::string&) override {}
};

// Opens addresses and folders with the user's default applications.
class Opener {
  public:
    virtual ~Opener() = default;
    virtual bool open_url(const std::string& url) = 0;
    // Fails with the system's own words for what went wrong (a folder that
    // is gone, no application for folders), which the user gets to see.
    [[nodiscard]] virtual Status open_path(const std::filesystem::path& path) = 0;
};

// Lets work run off the calling thread. Implemented by the task runtime;
// lower layers use it so they need not know the runtime.
class Executor {
  public:
    virtual ~Executor() = default;
    // Short or network-bound work, on the worker pool.
    virtual void spawn(std::function<void()> task) = 0;
    // Long disk- or CPU-bound work (hashing, unpacking), on the blocking pool.
    virtual void spawn_blocking(std::function<void()> task) = 0;
};

}  // namespace quilmor::os
