/*
 * Builds a back end inside a sandbox and records what it emits and opens, so that tests can call
 * commands and look at the effects. TestApp::call goes through the dispatcher and blocks until the
 * reply callback has run. The recorders guard their lists with a mutex and hand out copies, since
 * events may arrive from other threads.
 */
#include "support/test_app.hpp"

#include <system_error>

#include "os/sys_error.hpp"

namespace quilmor::test {

void RecordingEvents::emit(std::string_view event, const std::string& payload_json) {
    // Notified under the lock: a test may destroy the sink as soon as it sees the event.
    std::lock_guard lock(m_lock);
    m_events.push_back({std::string(event), payload_json});
    m_changed.notify_all();
}

std::vector<RecordedEvent> RecordingEvents::all() const {
    std::lock_guard lock(m_lock);
    return m_events;
}

bool RecordingEvents::wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_lock);
    // Events recorded before the call count too, as pred is tried before waiting. It runs with the
    // lock held, so it must not call back into this sink.
    return m_changed.wait_for(lock, timeout, [&] { return pred(m_events); });
}

bool RecordingOpener::open_url(const std::string& url) {
    std::lock_guard lock(m_lock);
    m_opened.push_back(url);
    return true;
}

Status RecordingOpener::open_path(const std::filesystem::path& path) {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    if (ec) return fail(os::describe(ec));
    std::lock_guard lock(m_lock);
    m_opened.push_back(path.string());
    return ok_status();
}

std::vector<std::string> RecordingOpener::opened() const {
    std::lock_guard lock(m_lock);
    return m_opened;
}

TestApp::TestApp() : data_dir(sandbox / "data"), library_dir(sandbox / "library") {
    // Set before build(), so the store and app are created with the sandbox's folders already in
    // place.
    env.set("XDG_CONFIG_HOME", (sandbox / "config").string());
    env.set("XDG_RUNTIME_DIR", (sandbox / "run").string());
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    build();
}

// Runs before the members are destroyed, while the app, table and dispatcher still exist.
TestApp::~TestApp() { runtime.shutdown(); }

void TestApp::build() {
    store = store::Store::load(data_dir, library_dir);
    app = std::make_unique<lib::App>(*store, runtime, events, opener, control, windows);
    table = std::make_unique<lib::CommandTable>(lib::build_command_table(*app));
    dispatcher = std::make_unique<lib::Dispatcher>(*table, runtime);
}

// Takes down the users before what they refer to, the reverse of build(). The runtime and the
// recorded events carry over.
void TestApp::reload() {
    dispatcher.reset();
    table.reset();
    app.reset();
    store.reset();
    build();
}

CallAnswer TestApp::call(const std::string& name, const std::string& args_json, const std::string& window) {
    std::mutex lock;
    std::condition_variable done;
    int answers = 0;
    CallAnswer answer;
    dispatcher->dispatch(window, name, args_json, [&](bool ok, std::string text) {
        // Notifying under the lock keeps call() from returning, and destroying these locals, while
        // the callback still uses them.
        std::lock_guard guard(lock);
        answer = {ok, std::move(text)};
        ++answers;
        done.notify_all();
    });
    std::unique_lock guard(lock);
    // The count also covers an answer given before the wait starts.
    done.wait(guard, [&] { return answers > 0; });
    return answer;
}

}  // namespace quilmor::test
