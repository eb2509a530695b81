// A whole back end for tests: a sandboxed data and library folder, the
// store, the task runtime, recording event sink and opener, and the real
// command table behind the real dispatcher.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/command_table.hpp"
#include "lib/dispatcher.hpp"
#include "support/sandbox.hpp"

namespace quilmor::test {

struct RecordedEvent {
    std::string name;
    std::string payload;
};

class RecordingEvents final : public os::EventSink {
  public:
    void emit(std::string_view event, const std::string& payload_json) override;
    std::vector<RecordedEvent> all() const;
    // Waits until pred holds for the recorded events; false on timeout.
    bool wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<RecordedEvent> m_events;
};

// Records what it opens instead of starting applications. A path that is not
// there fails as the desktop's opener fails, with the system's reason.
class RecordingOpener final : public os::Opener {
  public:
    bool open_url(const std::string& url) override;
    Status open_path(const std::filesystem::path& path) override;
    std::vector<std::string> opened() const;

  private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_opened;
};

class RecordingControl final : public lib::AppControl {
  public:
    void quit(int exit_code) override { quit_code = exit_code; }
    int quit_code = -1;
};

struct CallAnswer {
    bool ok = false;
    std::string text;
};

class TestApp {
  public:
    // Data folder <sandbox>/data, library folder <sandbox>/library (not created).
    TestApp();
    ~TestApp();

    // Loads the store again from the same folders (after writing files by hand).
    void reload();

    // Calls a command as the window and waits for its one answer.
    CallAnswer call(const std::string& name, const std::string& args_json = "{}", const std::string& window = "main");

    Sandbox sandbox;
    // The token key must never land in the real user's keyring or config folder.
    EnvGuard env;
    std::filesystem::path data_dir;
    std::filesystem::path library_dir;
    std::unique_ptr<store::Store> store;
    lib::TaskRuntime runtime;
    RecordingEvents events;
    RecordingOpener opener;
    RecordingControl control;
    lib::NoWindows windows;
    std::unique_ptr<lib::App> app;
    std::unique_ptr<lib::CommandTable> table;
    std::unique_ptr<lib::Dispatcher> dispatcher;

  private:
    void build();
};

}  // namespace quilmor::test
