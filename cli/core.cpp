/*
 * Turns the dispatcher's callback-style commands into blocking calls and carries events from the
 * threads that emit them to one replaceable listener. Context::call either hands a command to the
 * connected launcher or dispatches it here and sleeps until the callback brings the answer. Events
 * take their own path through CliEvents, whose lock guards the listener and the echoed lines.
 */
#include <cstdio>
#include <iostream>

#include "cli/cli.hpp"
#include "cli/forward.hpp"

namespace quilmor::cli {

void CliEvents::emit(std::string_view event, const std::string& payload_json) {
    if (m_echo) {
        std::lock_guard lock(m_lock);
        std::cerr << "event " << event << " " << payload_json << "\n";
    }
    // Copied under the lock but called outside it, so a listener may call set_listener or emit
    // without deadlock. A copy already taken can still run after the listener was replaced.
    std::function<void(std::string_view, const std::string&)> listener;
    {
        std::lock_guard lock(m_lock);
        listener = m_listener;
    }
    if (listener) listener(event, payload_json);
}

void CliEvents::set_listener(std::function<void(std::string_view, const std::string&)> listener) {
    std::lock_guard lock(m_lock);
    m_listener = std::move(listener);
}

std::string human_bytes(uint64_t bytes) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes);
    int unit = 0;
    // 1400000 is divided twice and prints as "1.4 MB"; 512 is not divided and prints without a
    // decimal. TB is the last unit, so larger sizes just grow in number.
    while (v >= 1000.0 && unit < 4) {
        v /= 1000.0;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, unit == 0 ? "%.0f %s" : "%.1f %s", v, units[unit]);
    return buf;
}

bool CliOpener::open_url(const std::string& url) {
    std::cerr << "Open this address in your browser: " << url << "\n";
    return true;
}

Status CliOpener::open_path(const std::filesystem::path& path) {
    std::cerr << "Folder: " << path.string() << "\n";
    return ok_status();
}

void CliControl::quit(int exit_code) {
    // _Exit runs no destructors or exit handlers, so output still buffered would be lost without
    // this flush.
    std::cout.flush();
    std::_Exit(exit_code);
}

Context::Answer Context::call(const std::string& name, const std::string& args_json) const {
    if (launcher != nullptr) return launcher->call(window, name, args_json);
    std::mutex lock;
    std::condition_variable done;
    bool answered = false;
    Answer answer{false, {}};
    // The callback uses this function's locals by reference, so call must not return before it has
    // run. The lock is not held during dispatch, which lets the answer come on this very thread.
    dispatcher.dispatch(window, name, args_json, [&](bool ok, std::string text) {
        std::lock_guard guard(lock);
        answer = {ok, std::move(text)};
        answered = true;
        // Notified with the lock still held: the waiter cannot return and destroy `done` while it
        // is in use.
        done.notify_all();
    });
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return answered; });
    return answer;
}

namespace {

int call_subcommand(Context& ctx, const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        std::cerr << "usage: quilmor-cli call NAME [JSON-ARGS]\n";
        return 2;
    }
    ctx.events.set_echo(true);
    const auto answer = ctx.call(args[0], args.size() == 2 ? args[1] : "{}");
    if (answer.ok) {
        std::cout << answer.text << "\n";
        return 0;
    }
    std::cerr << answer.text << "\n";
    return 1;
}

// The commands whose answers a script may want while the launcher runs;
// they change nothing (installed_list only lists, settings_get only copies).
bool call_reads_only(const std::vector<std::string>& args) {
    return !args.empty() && (args[0] == "installed_list" || args[0] == "settings_get");
}

}  // namespace

std::vector<Subcommand> core_subcommands() {
    return {
        {"call", "call NAME [JSON-ARGS]   run one command as the window and print its JSON result", call_subcommand,
         call_reads_only},
    };
}

}  // namespace quilmor::cli
