#include "lib/games.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>

#include "api/api_base.hpp"
#include "api/launcher.hpp"
#include "install/paths.hpp"
#include "install/run_install.hpp"
#include "lib/playtime.hpp"
#include "lib/wine.hpp"
#include "os/clock.hpp"
#include "os/process.hpp"
#include "store/json_read.hpp"

namespace quilmor::lib {

namespace fs = std::filesystem;

namespace {

struct Credentials {
    std::optional<std::string> token;
    std::optional<std::string> api_key;
    std::optional<std::string> username;
};

Credentials fetch_credentials(App& app, const std::string& slug) {
    Credentials c;
    if (!app.store.token()) return c;
    auto response = api::launcher_request(app.store, "POST",
                                          "/api/launcher/games/" + api::path_segment(slug) + "/session", std::nullopt);
    if (response.status != 200) return c;
    c.token = store::member_text(response.data, "token");
    c.api_key = store::member_text(response.data, "apiKey");
    c.username = store::member_text(response.data, "username");
    return c;
}

constexpr std::string_view outside_text =
    "The game’s launch file lies outside its folder, so it was not started. Reinstall the game.";

// Games unpacked from archives made elsewhere may lack their execute bit.
void ensure_owner_can_execute(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) != 0) return;
    ::chmod(path.c_str(), (st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) | S_IXUSR);
}

void emit_json(App& app, const char* event, const Json& payload) { app.events.emit(event, payload.dump()); }

// A Windows game that ends with an error this soon never got going: the
// runner failed (a broken prefix, a missing library, a runner that is not
// Wine at all), and its output is what tells the user why.
constexpr int64_t failed_start_ns = 3'000'000'000LL;

void emit_wine_state(App& app, const std::string& slug, bool preparing) {
    Json payload = Json::object();
    payload["slug"] = slug;
    payload["preparing"] = preparing;
    app.events.emit("wine-state", payload.dump());
}

// Where a Windows game's runner writes its output: beside the game's prefix,
// emptied at each start.
fs::path runner_log(const fs::path& root) { return root.parent_path() / (root.filename().string() + ".log"); }

void watch_game(App& app, pid_t pid, std::string slug, int64_t start_ns, std::optional<fs::path> log) {
    const std::optional<int> exit_code = os::wait_exit_code(pid);
    const int64_t end_ns = session_clock_ns();
    const uint64_t seconds = session_seconds(start_ns, end_ns);
    const uint64_t now = os::unix_now();
    const bool found = app.store.installed_update(slug, [&](store::Installed& r) {
        r.playtime_seconds += seconds;
        r.pending_playtime += seconds;
        r.last_played_at = now;
    });
    if (found) app.store.save_installed();
    app.running.remove(slug);
    Json payload = Json::object();
    payload["slug"] = slug;
    payload["running"] = false;
    payload["seconds"] = seconds;
    payload["exitCode"] = exit_code ? Json(*exit_code) : Json(nullptr);
    if (log && exit_code && *exit_code != 0 && end_ns - start_ns < failed_start_ns) {
        payload["message"] =
            runner_failure_text("The game stopped at once under Wine (exit code " + std::to_string(*exit_code) + ").",
                                os::last_lines(*log, 8));
    }
    // The report is started before the event goes out: the event is the
    // last thing this thread does with the application.
    if (found) start_playtime_sync(app);
    emit_json(app, "game-state", payload);
}

}  // namespace

int64_t session_clock_ns() {
    timespec ts{};
    // CLOCK_MONOTONIC does not advance while the system is suspended.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

uint64_t session_seconds(int64_t start_ns, int64_t end_ns) {
    if (end_ns <= start_ns) return 0;
    return static_cast<uint64_t>((end_ns - start_ns) / 1000000000LL);
}

Status launch_game(App& app, const std::string& slug) {
    const auto record = app.store.installed_get(slug);
    if (!record) return fail("Not installed");
    // Reserving at the test means a second launch of the same game, while
    // the first still waits for its credentials, is refused here.
    if (!app.running.reserve(slug)) return fail("Already running");
    struct Reservation {
        Running& running;
        const std::string& slug;
        bool keep = false;
        ~Reservation() {
            if (!keep) running.release(slug);
        }
    } reservation{app.running, slug};

    if (record->exe.empty()) {
        return fail("No executable found in this build. Ask the developer to set the launch file in the game editor.");
    }
    // The record's launch file is joined by the rule unpacking uses, and
    // must still lie in the game's folder once links are followed: a record
    // is a file on disk, and what it names is run and made executable.
    const std::optional<fs::path> joined = install::safe_join(fs::path(record->dir), record->exe);
    if (!joined) return fail(std::string(outside_text));
    const fs::path& launch_path = *joined;
    std::error_code ec;
    const auto status = fs::status(launch_path, ec);
    if (ec || !fs::exists(status)) return fail("Game files are missing – reinstall the game.");
    const fs::path real_dir = fs::canonical(fs::path(record->dir), ec);
    const fs::path real_launch = ec ? fs::path() : fs::canonical(launch_path, ec);
    if (ec || !install::inside(real_dir, real_launch)) return fail(std::string(outside_text));

    // A Windows build starts through its runner, in its own prefix, which
    // is made first when this is the game's first start.
    const bool windows = record->platform == windows_platform;
    std::optional<fs::path> runner;
    fs::path root;
    if (windows) {
        runner = record->runner.empty() ? current_runner(app.store.settings()) : fs::path(record->runner);
        if (!runner) return fail(std::string(install::needs_wine_text));
        if (auto problem = runner_problem(*runner)) return fail("Could not start the game: " + *problem);
        if (record->runner.empty()) {
            const std::string chosen = runner->string();
            if (app.store.installed_update(slug, [&](store::Installed& r) { r.runner = chosen; })) {
                app.store.save_installed();
            }
        }
        root = prefix_root(app.store.data_dir(), slug);
        if (!prefix_is_ready(*runner, root)) {
            emit_wine_state(app, slug, true);
            const Status made = prepare_prefix(*runner, root);
            emit_wine_state(app, slug, false);
            if (!made.ok()) return fail("Could not start the game: " + made.error());
        }
    }

    os::SpawnRequest request;
    if (windows) {
        request = runner_request(*runner, root, launch_path, {});
        request.output_file = runner_log(root);
    } else {
        request.program = launch_path;
    }
    request.extra_env.emplace_back("QUILMOR_API", api::api_base() + "/api/game/v1");
    request.extra_env.emplace_back("QUILMOR_GAME_ID", record->game_id);
    const Credentials credentials = fetch_credentials(app, slug);
    if (credentials.token) {
        request.extra_env.emplace_back("QUILMOR_PLAYER_TOKEN", *credentials.token);
        request.args.push_back("--quilmor-token=" + *credentials.token);
    }
    if (credentials.api_key) request.extra_env.emplace_back("QUILMOR_GAME_KEY", *credentials.api_key);
    if (credentials.username) request.extra_env.emplace_back("QUILMOR_USERNAME", *credentials.username);
    request.working_dir = launch_path.has_parent_path() ? launch_path.parent_path() : fs::path(record->dir);

    if (!windows) ensure_owner_can_execute(launch_path);
    auto pid = os::spawn_detached(request);
    if (!pid.ok()) return fail("Could not start the game: " + pid.error());

    const int64_t start_ns = session_clock_ns();
    GameStopper stopper{pid.value(), runner ? runner->string() : std::string(), root.string()};
    app.running.started(slug, os::unix_now(), std::move(stopper));
    reservation.keep = true;
    Json payload = Json::object();
    payload["slug"] = slug;
    payload["running"] = true;
    payload["gameId"] = record->game_id;
    emit_json(app, "game-state", payload);
    std::optional<fs::path> log;
    if (windows) log = runner_log(root);
    std::thread(watch_game, std::ref(app), pid.value(), slug, start_ns, std::move(log)).detach();
    return ok_status();
}

Status stop_game(App& app, const std::string& slug) {
    const std::optional<GameStopper> stopper = app.running.stopper(slug);
    if (!stopper || stopper->pid <= 0) return fail("Not running");
    // The game has a session of its own: its process group is the game and
    // whatever it started.
    ::kill(-stopper->pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + stop_grace;
    while (app.running.busy(slug) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!app.running.busy(slug)) return ok_status();
    // Wine keeps a game's processes under its wineserver, outside the group.
    if (!stopper->runner.empty()) kill_prefix(fs::path(stopper->runner), fs::path(stopper->prefix_root));
    if (auto again = app.running.stopper(slug); again && again->pid == stopper->pid) ::kill(-stopper->pid, SIGKILL);
    return ok_status();
}

void register_launch_command(CommandTable& table, App& app) {
    table.add(
        {"stop", Runs::Async, {{"slug", ArgKind::Text}}, [&app](const Args& a, const CallContext&) -> Result<Json> {
             auto r = stop_game(app, a["slug"].get<std::string>());
             if (!r.ok()) return r.failure();
             return Json(nullptr);
         }});
    table.add(
        {"launch", Runs::Async, {{"slug", ArgKind::Text}}, [&app](const Args& a, const CallContext&) -> Result<Json> {
             auto r = launch_game(app, a["slug"].get<std::string>());
             if (!r.ok()) return r.failure();
             return Json(nullptr);
         }});
}

}  // namespace quilmor::lib
