#include "cli/install.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/launcher.hpp"
#include "cli/forward.hpp"
#include "install/paths.hpp"
#include "install/progress.hpp"
#include "install/run_install.hpp"
#include "install/verify.hpp"
#include "lib/wine.hpp"
#include "os/config.hpp"
#include "os/log.hpp"
#include "store/json_read.hpp"

namespace quilmor::cli {

namespace {

using Json = nlohmann::ordered_json;

std::atomic<int> g_interrupts{0};
std::atomic<bool> g_terminated{false};

void on_interrupt(int signal) {
    g_interrupts.fetch_add(1);
    // A termination asks once: the install pauses and the command ends.
    if (signal == SIGTERM) g_terminated = true;
}

bool is_final(const std::string& phase) {
    return phase == install::phase::done || phase == install::phase::error || phase == install::phase::paused ||
           phase == install::phase::cancelled;
}

// One line per event, for logs and scripts.
std::string plain_line(const install::Progress& p) {
    std::ostringstream out;
    out << p.phase;
    if (p.phase == install::phase::downloading || p.phase == install::phase::paused ||
        p.phase == install::phase::verifying || p.phase == install::phase::extracting ||
        p.phase == install::phase::repairing || p.phase == install::phase::done) {
        out << " " << p.received << "/" << p.total << " bytes";
    }
    if (p.phase == install::phase::downloading) out << " " << p.bytes_per_sec << " B/s";
    return out.str();
}

// A bar redrawn in place, for a person watching a terminal.
std::string bar_line(const install::Progress& p) {
    constexpr int width = 30;
    const double fraction =
        p.total == 0 ? 0.0 : std::min(1.0, static_cast<double>(p.received) / static_cast<double>(p.total));
    const int filled = static_cast<int>(fraction * width);
    std::string line = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(width - filled), '-') + "] ";
    char pct[16];
    std::snprintf(pct, sizeof pct, "%3d%% ", static_cast<int>(fraction * 100));
    line += pct;
    line += human_bytes(p.received);
    if (p.total != 0) line += " / " + human_bytes(p.total);
    if (p.phase == install::phase::downloading) line += "  " + human_bytes(p.bytes_per_sec) + "/s";
    line += "  " + p.phase;
    // Clear what a longer previous line left behind.
    line += "\x1b[K";
    return line;
}

std::optional<install::Progress> parse_progress(const std::string& payload) {
    auto j = store::parse_strict(payload);
    if (!j || !j->is_object()) return std::nullopt;
    install::Progress p;
    try {
        p.slug = j->value("slug", "");
        p.phase = j->value("phase", "");
        p.received = j->value("received", uint64_t{0});
        p.total = j->value("total", uint64_t{0});
        p.bytes_per_sec = j->value("bytesPerSec", uint64_t{0});
        p.message = j->value("message", "");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return p;
}

// The game's details from the store; null when there are none (offline,
// unknown to the store).
Json details_of(Context& ctx, const std::string& slug) {
    Json request = Json::object();
    request["method"] = "GET";
    request["path"] = "/api/launcher/games/" + api::path_segment(slug);
    const auto answer = ctx.call("api", store::dump_compact(request));
    const auto response = answer.ok ? store::parse_strict(answer.text) : std::nullopt;
    if (!response || !response->is_object() || (*response)["status"] != 200) return nullptr;
    return (*response)["data"];
}

bool has_build_for(const Json& game, std::string_view platform) {
    if (!game.is_object() || !game.contains("builds") || !game["builds"].is_array()) return false;
    for (const auto& build : game["builds"]) {
        if (store::member_text_or_empty(build, "platform") == platform) return true;
    }
    return false;
}

// What the window sends as `meta`: the game's cover, gradient and glyph from
// its details, so the launcher draws a game installed from here like any
// other. Without details the game installs all the same, drawn plain.
Json look_of(const Json& game) {
    if (game.is_null()) return nullptr;
    Json meta = Json::object();
    const auto url = store::member_text(game, "coverUrl");
    meta["coverUrl"] = url ? Json(*url) : Json(nullptr);
    meta["coverGradient"] = store::member_text_or_empty(game, "coverGradient");
    meta["glyph"] = store::member_text_or_empty(game, "glyph");
    meta["title"] = store::member_text_or_empty(game, "title");
    return meta;
}

// The listener runs on the job's thread and can still be inside a call, or
// be called again, when we return (after the final event, or at once on a
// second Ctrl+C): what it touches is shared with it, not on our stack.
struct Inbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<install::Progress> events;
};

std::shared_ptr<Inbox> listen_for_progress(Context& ctx, const std::string& slug) {
    auto inbox = std::make_shared<Inbox>();
    ctx.events.set_listener([inbox, slug](std::string_view name, const std::string& payload) {
        if (name != install::progress_event) return;
        auto p = parse_progress(payload);
        if (!p || p->slug != slug) return;
        {
            std::lock_guard guard(inbox->lock);
            inbox->events.push_back(std::move(*p));
        }
        inbox->arrived.notify_all();
    });
    return inbox;
}

// Ctrl+C pauses the download, which keeps the partial file for the next run;
// a second Ctrl+C leaves at once (the file is kept either way).
void catch_interrupts() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Shows slug's install until it ends and gives the exit status. With
// `quiet_limit`, a job that says nothing for that long is taken for none
// (`no_job` is returned).
constexpr int no_job = -1;
int follow_install(Context& ctx, const std::string& slug, Inbox& inbox,
                   std::optional<std::chrono::milliseconds> quiet_limit) {
    auto& [lock, arrived, events] = inbox;
    const auto quiet_deadline = std::chrono::steady_clock::now() + quiet_limit.value_or(std::chrono::milliseconds(0));
    bool heard = !quiet_limit.has_value();
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    bool drew_bar = false;
    bool pause_sent = false;
    std::chrono::steady_clock::time_point pause_deadline;
    for (;;) {
        std::optional<install::Progress> p;
        {
            std::unique_lock guard(lock);
            arrived.wait_for(guard, std::chrono::milliseconds(100), [&events = events] { return !events.empty(); });
            if (!events.empty()) {
                p = std::move(events.front());
                events.pop_front();
            }
        }
        const int interrupts = g_interrupts.load();
        // A second Ctrl+C leaves at once; a termination leaves once the
        // install has paused, or after a few seconds whatever it does.
        const bool give_up =
            g_terminated.load() ? pause_sent && std::chrono::steady_clock::now() > pause_deadline : interrupts >= 2;
        if (give_up) {
            if (drew_bar) std::cout << "\n";
            std::cout.flush();
            return 130;
        }
        // Through the launcher, the install is the launcher's: Ctrl+C only
        // stops this command from following it.
        if (interrupts >= 1 && ctx.launcher != nullptr) {
            if (drew_bar) std::cout << "\n";
            std::cout.flush();
            std::cerr << "Stopped following; the install of " << slug
                      << " goes on in the launcher. Follow it again with quilmor-cli status " << slug
                      << ", or in the launcher's window.\n";
            return 130;
        }
        if (interrupts >= 1 && !pause_sent) {
            pause_sent = true;
            pause_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            Json pause_args = Json::object();
            pause_args["slug"] = slug;
            // A second Ctrl-C still ends the command at once.
            if (const auto asked = ctx.call("install_pause", store::dump_compact(pause_args)); !asked.ok) {
                os::log_ignored("pausing the install", asked.text);
            }
        }
        if (!p) {
            if (!heard && std::chrono::steady_clock::now() > quiet_deadline) return no_job;
            continue;
        }
        heard = true;
        if (!is_final(p->phase)) {
            if (terminal) {
                std::cout << bar_line(*p) << std::flush;
                drew_bar = true;
            } else {
                std::cout << plain_line(*p) << std::endl;
            }
            continue;
        }
        if (terminal && drew_bar) std::cout << bar_line(*p) << "\n";
        if (!terminal) std::cout << plain_line(*p) << std::endl;
        if (p->phase == install::phase::done) {
            std::cout << "Installed " << slug << "\n";
            return 0;
        }
        if (p->phase == install::phase::error) {
            std::cerr << p->message << "\n";
            return 1;
        }
        if (p->phase == install::phase::paused) {
            std::cerr << "Paused; run quilmor-cli install " << slug << " again to resume\n";
            return pause_sent ? 130 : 1;
        }
        std::cerr << "Cancelled\n";
        return 1;
    }
}

// Says what is wrong with arguments that are not one SLUG and gives the exit
// status; none when they are.
std::optional<int> not_one_slug(const std::vector<std::string>& args, std::string_view subcommand) {
    if (args.size() != 1) {
        std::cerr << "usage: quilmor-cli " << subcommand << " SLUG\n";
        return 2;
    }
    // The slug is the game's folder name and travels in JSON: bytes that are
    // not UTF-8 would come back in the job's events as another name.
    if (!install::is_valid_slug(args[0])) {
        std::cerr << install::invalid_identifier_text << "\n";
        return 1;
    }
    return std::nullopt;
}

int install_subcommand(Context& ctx, const std::vector<std::string>& args) {
    if (const auto refused = not_one_slug(args, "install")) return *refused;
    const std::string& slug = args[0];
    const auto inbox = listen_for_progress(ctx, slug);
    catch_interrupts();
    Json call_args = Json::object();
    call_args["slug"] = slug;
    const Json game = details_of(ctx, slug);
    call_args["meta"] = look_of(game);
    // The Linux build when the store has one; else the Windows build, when a
    // Wine runner is found. An installed game keeps the build it has.
    const std::optional<store::Installed> installed = ctx.app.store.installed_get(slug);
    if (installed && installed->platform == lib::windows_platform) {
        std::cout << "Updating the Windows build (runs with Wine)\n";
    } else if (!installed && !has_build_for(game, config::platform_key) && has_build_for(game, lib::windows_platform)) {
        const auto runner = lib::current_runner(ctx.app.store.settings());
        if (!runner) {
            std::cerr << install::needs_wine_text << "\n";
            return 1;
        }
        call_args["platform"] = std::string(lib::windows_platform);
        std::cout << "Installing the Windows build (runs with Wine: " << runner->string() << ")\n";
    } else if (!game.is_null()) {
        std::cout << "Installing the Linux build\n";
    }
    const auto answer = ctx.call("install", store::dump_compact(call_args));
    if (!answer.ok) {
        std::cerr << answer.text << "\n";
        return 1;
    }

    return follow_install(ctx, slug, *inbox, std::nullopt);
}

// Follows an install the launcher runs (one started from its window, or by
// an install this command line stopped following); without one, says what
// is installed.
int status_subcommand(Context& ctx, const std::vector<std::string>& args) {
    if (const auto refused = not_one_slug(args, "status")) return *refused;
    const std::string& slug = args[0];
    auto connection = Launcher::connect(ctx.app.store.data_dir(), ctx.events);
    if (connection.launcher) {
        ctx.launcher = connection.launcher.get();
        const auto inbox = listen_for_progress(ctx, slug);
        catch_interrupts();
        // A job under way reports several times a second.
        const int code = follow_install(ctx, slug, *inbox, std::chrono::seconds(3));
        if (code != no_job) return code;
        ctx.events.set_listener({});
    }
    const auto record = ctx.app.store.installed_get(slug);
    if (!record) {
        std::cout << slug << " is not installed\n";
        return 1;
    }
    std::cout << slug << " is installed" << (record->version.empty() ? "" : " (version " + record->version + ")")
              << "\n";
    return 0;
}

// Prints the progress of verify and repair as install does; Ctrl+C stops
// the job cleanly (a repair leaves nothing half-written) before we leave.
class JobWatch {
  public:
    JobWatch(Context& ctx, std::string slug) : m_ctx(ctx), m_slug(std::move(slug)) {
        m_terminal = ::isatty(STDOUT_FILENO) == 1;
        const auto state = m_state;
        const bool terminal = m_terminal;
        ctx.events.set_listener([state, terminal, slug = m_slug](std::string_view name, const std::string& payload) {
            if (name != install::progress_event) return;
            const auto p = parse_progress(payload);
            if (!p || p->slug != slug || is_final(p->phase) || p->phase == install::phase::verified ||
                p->phase == install::phase::repaired || p->phase == install::phase::queued) {
                return;
            }
            std::lock_guard guard(state->lock);
            if (terminal) {
                std::cout << bar_line(*p) << std::flush;
                state->drew_bar = true;
            } else {
                std::cout << plain_line(*p) << std::endl;
            }
        });
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        m_watcher = std::thread([this] {
            while (!m_done.load()) {
                if (g_interrupts.load() > 0) m_ctx.app.jobs.request(m_slug, install::Control::Cancel);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~JobWatch() {
        m_done = true;
        m_watcher.join();
        m_ctx.events.set_listener({});
        std::lock_guard guard(m_state->lock);
        if (m_state->drew_bar) std::cout << "\n";
        std::cout.flush();
    }
    JobWatch(const JobWatch&) = delete;
    JobWatch& operator=(const JobWatch&) = delete;

  private:
    struct State {
        std::mutex lock;
        bool drew_bar = false;
    };
    Context& m_ctx;
    std::string m_slug;
    bool m_terminal = false;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::atomic<bool> m_done{false};
    std::thread m_watcher;
};

std::string files_text(uint64_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

// Runs the verify or repair job `command` for the one SLUG of `args` with
// its progress shown, and gives back its answer: an object, or the text of
// the failure (a usage line when the arguments are not one slug).
struct JobAnswer {
    std::optional<Json> result;
    std::string failure;
    bool usage = false;
};

JobAnswer run_job(Context& ctx, const std::vector<std::string>& args, const std::string& subcommand,
                  const std::string& command) {
    if (args.size() != 1) return {std::nullopt, "usage: quilmor-cli " + subcommand + " SLUG", true};
    if (!install::is_valid_slug(args[0])) return {std::nullopt, std::string(install::invalid_identifier_text)};
    Json call_args = Json::object();
    call_args["slug"] = args[0];
    Context::Answer answer{false, {}};
    {
        JobWatch watch(ctx, args[0]);
        answer = ctx.call(command, store::dump_compact(call_args));
    }
    // A job stopped by Ctrl+C fails with no text of its own.
    if (!answer.ok) return {std::nullopt, answer.text.empty() ? "Stopped; nothing was changed" : answer.text};
    auto result = store::parse_strict(answer.text);
    if (!result || !result->is_object()) return {std::nullopt, "Unexpected answer: " + answer.text};
    return {std::move(result), {}};
}

// Exit 0 when every file is as installed, 1 when some are damaged (a line
// each), 2 when the check could not be made.
int verify_subcommand(Context& ctx, const std::vector<std::string>& args) {
    const JobAnswer answer = run_job(ctx, args, "verify", "verify_files");
    if (!answer.result) {
        std::cerr << answer.failure << "\n";
        return 2;
    }
    const Json& report = *answer.result;
    const Json& damaged = report["damaged"];
    const uint64_t files = report.value("files", uint64_t{0});
    if (damaged.empty()) {
        std::cout << (files == 1 ? "The 1 file is as installed"
                                 : "All " + std::to_string(files) + " files are as installed")
                  << "\n";
        return 0;
    }
    for (const Json& d : damaged) {
        std::cout << d.value("path", "") << ": " << install::problem_words(d.value("problem", "")) << "\n";
    }
    std::cout << files_text(damaged.size()) << (damaged.size() == 1 ? " is" : " are")
              << " damaged; run quilmor-cli repair " << args[0] << " to repair "
              << (damaged.size() == 1 ? "it" : "them") << "\n";
    return 1;
}

int repair_subcommand(Context& ctx, const std::vector<std::string>& args) {
    const JobAnswer answer = run_job(ctx, args, "repair", "repair_files");
    if (!answer.result) {
        std::cerr << answer.failure << "\n";
        return answer.usage ? 2 : 1;
    }
    const Json& outcome = *answer.result;
    if (outcome.value("status", "") == "update") {
        std::cerr << args[0] << " has an update (" << outcome.value("version", "") << "); run quilmor-cli install "
                  << args[0] << " to update it, which repairs it too\n";
        return 1;
    }
    const uint64_t repaired = outcome.value("repaired", uint64_t{0});
    if (repaired == 0) {
        std::cout << "Nothing to repair: every file is as installed\n";
    } else {
        std::cout << "Repaired " << files_text(repaired) << "\n";
    }
    return 0;
}

}  // namespace

std::vector<Subcommand> install_subcommands() {
    return {
        {"install", "install SLUG   install or update a game and show its progress (Ctrl+C pauses)",
         install_subcommand},
        {"verify", "verify SLUG    check an installed game's files; exit 1 names each damaged file", verify_subcommand},
        {"repair", "repair SLUG    fetch and rewrite only the damaged files of an installed game", repair_subcommand},
        {"status", "status SLUG    follow an install the launcher runs, or say whether the game is installed",
         status_subcommand, always_reads_only},
    };
}

}  // namespace quilmor::cli
