/*
 * Picks the Wine or Proton-style runner, builds the requests that start programs under it, and
 * creates, checks and deletes the per-game prefix folders. Callers pass the per-slug root;
 * wine_prefix turns it into the folder the runner really uses, and runner_env puts that into the
 * environment of game runs, wineboot and wineserver calls alike, so they all meet in one prefix.
 * Preparing runs wineboot, waits for the server to end, then looks for the registry file. Removing
 * ends the server first and deletes afterwards. Nothing is remembered between calls: the state is
 * on disk and in the settings.
 */
#include "lib/wine.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "install/paths.hpp"
#include "lib/app.hpp"
#include "os/config.hpp"
#include "os/sys_error.hpp"
#include "store/json_read.hpp"

namespace quilmor::lib {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return store::to_lossy_utf8(path.string()); }

// The regular-file test is needed because folders usually carry the execute bit too. stat follows
// links, so a link to a program counts.
bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The wineserver that belongs to the runner: Debian's wine has it beside
// itself, Proton-style runners under files/bin or dist/bin.
std::optional<fs::path> wineserver_of(const fs::path& runner) {
    // The first match wins: for /opt/p/proton the order is /opt/p/wineserver,
    // /opt/p/files/bin/wineserver, then /opt/p/dist/bin/wineserver.
    const fs::path dir = runner.parent_path();
    for (const fs::path& candidate :
         {dir / "wineserver", dir / "files" / "bin" / "wineserver", dir / "dist" / "bin" / "wineserver"}) {
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

// Runs the runner's wineserver with `flag` for the prefix (-k ends its
// processes, -w waits for it to end). Best effort.
void call_server(const fs::path& runner, const fs::path& root, const char* flag) {
    const std::optional<fs::path> server = wineserver_of(runner);
    if (!server) return;
    os::SpawnRequest request;
    request.program = *server;
    request.args = {flag};
    // WINEPREFIX selects which server is addressed, so this must be the environment the prefix's
    // programs were started with.
    request.extra_env = runner_env(runner, root);
    (void)os::run_to_end(request, std::chrono::seconds(20));
}

void wait_for_server(const fs::path& runner, const fs::path& root) { call_server(runner, root, "-w"); }

}  // namespace

// A configured path is returned unchecked, so callers that need a usable program still have to ask
// runner_problem.
std::optional<fs::path> current_runner(const store::Settings& settings) {
    if (!settings.wine_runner.empty()) return fs::path(settings.wine_runner);
    return os::find_on_path("wine");
}

// Matches the exact file name: /opt/p/proton qualifies, /opt/p/proton-9 does not. Prefix layout,
// environment and arguments all follow from this answer.
bool is_proton_style(const fs::path& runner) { return runner.filename() == "proton"; }

std::optional<std::string> runner_problem(const fs::path& runner) {
    struct stat st {};
    if (::stat(runner.c_str(), &st) != 0) return path_text(runner) + ": " + os::describe_errno(errno);
    if (!S_ISREG(st.st_mode)) return path_text(runner) + " is not a program";
    if (::access(runner.c_str(), X_OK) != 0) return path_text(runner) + ": " + os::describe_errno(errno);
    return std::nullopt;
}

Result<std::string> runner_version(const fs::path& runner) {
    if (auto problem = runner_problem(runner)) return fail(std::move(*problem));
    os::SpawnRequest request;
    request.program = runner;
    request.args = {"--version"};
    // A version query must not make a prefix in the user's home folder.
    request.extra_env = {{"WINEDEBUG", "-all"}};
    Result<os::Finished> done = os::run_to_end(request, std::chrono::seconds(10));
    if (!done.ok()) return done.failure();
    // Without a newline find gives npos and substr takes the whole output; output that starts with
    // a newline leaves this empty and fails below.
    std::string first = done->output.substr(0, done->output.find('\n'));
    if (done->timed_out || done->exit_code != 0 || first.empty()) {
        return fail(path_text(runner) + " did not say its version");
    }
    return store::to_lossy_utf8(first);
}

fs::path prefix_root(const fs::path& data_dir, const std::string& slug) { return data_dir / "prefixes" / slug; }

fs::path wine_prefix(const fs::path& runner, const fs::path& root) {
    return is_proton_style(runner) ? root / "pfx" : root;
}

bool prefix_is_ready(const fs::path& runner, const fs::path& root) {
    std::error_code ec;
    return fs::is_regular_file(wine_prefix(runner, root) / "system.reg", ec);
}

// The empty load order for mscoree and mshtml disables both, which keeps Wine from prompting to
// install Mono and Gecko.
std::vector<std::pair<std::string, std::string>> runner_env(const fs::path& runner, const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"WINEPREFIX", wine_prefix(runner, root).string()},
        {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
    };
    // Proton is given the root, not the pfx folder, because it adds pfx itself.
    if (is_proton_style(runner)) {
        env.emplace_back("STEAM_COMPAT_DATA_PATH", root.string());
        env.emplace_back("STEAM_COMPAT_CLIENT_INSTALL_PATH", root.string());
    }
    return env;
}

os::SpawnRequest runner_request(const fs::path& runner, const fs::path& root, const fs::path& exe,
                                const std::vector<std::string>& args) {
    os::SpawnRequest request;
    request.program = runner;
    // Proton expects its verb before the program: "proton run game.exe -x" against "wine game.exe
    // -x".
    if (is_proton_style(runner)) request.args.emplace_back("run");
    request.args.push_back(exe.string());
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.extra_env = runner_env(runner, root);
    request.working_dir = exe.parent_path();
    return request;
}

std::string runner_failure_text(const std::string& what, const std::vector<std::string>& lines) {
    std::string text = what;
    for (const auto& line : lines) text += "\n" + store::to_lossy_utf8(line);
    return text;
}

// The timeout bounds only the wineboot run; waiting for the server can add up to 20 seconds. An
// existing root is no error, so this can be repeated.
Status prepare_prefix(const fs::path& runner, const fs::path& root, std::chrono::milliseconds timeout) {
    if (auto problem = runner_problem(runner)) return fail("Could not start Wine: " + *problem);
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail("Could not make the game’s Wine folder: " + os::describe(ec));
    // Proton makes its prefix itself on the first run.
    if (is_proton_style(runner)) return ok_status();
    os::SpawnRequest request;
    request.program = runner;
    request.args = {"wineboot", "-i"};
    request.extra_env = runner_env(runner, root);
    request.working_dir = root;
    Result<os::Finished> done = os::run_to_end(request, timeout);
    if (!done.ok()) return fail("Could not start Wine: " + done.error());
    if (done->timed_out) {
        kill_prefix(runner, root);
        return fail("Wine did not finish preparing the game’s folder in time");
    }
    // Wine writes the prefix's registry when its server ends, a few seconds
    // after its last program: waited for, so that a prefix that counts as
    // made is whole.
    if (done->exit_code == 0) wait_for_server(runner, root);
    // Exit code 0 alone is not enough: system.reg must exist as well. A missing exit code also
    // counts as failure.
    if (done->exit_code != 0 || !prefix_is_ready(runner, root)) {
        std::vector<std::string> lines;
        std::string_view rest = done->output;
        while (!rest.empty()) {
            // Both clamps handle a last line without a newline. "ab\n\nc" yields "ab" and "c"; the
            // empty line between is dropped.
            const size_t end = std::min(rest.find('\n'), rest.size());
            if (end > 0) lines.emplace_back(rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        // Keeps the last eight lines, so of eleven the first three go. The size test keeps end() -
        // 8 inside the vector.
        if (lines.size() > 8) lines.erase(lines.begin(), lines.end() - 8);
        const std::string code = done->exit_code ? std::to_string(*done->exit_code) : std::string("unknown");
        return fail(runner_failure_text("Wine could not prepare the game’s folder (exit code " + code + ")", lines));
    }
    return ok_status();
}

Status remove_prefix(const fs::path& data_dir, const std::string& slug, const std::optional<fs::path>& runner) {
    // The slug names a folder under ours; a name that is not one plain
    // component could reach outside it.
    if (!install::is_valid_slug(slug)) return fail(std::string(install::invalid_identifier_text));
    const fs::path root = prefix_root(data_dir, slug);
    std::error_code ec;
    // symlink_status does not follow a link, so a link in the root's place gets no server calls,
    // and remove_all deletes the link, not its target.
    if (runner && fs::is_directory(fs::symlink_status(root, ec))) {
        // The server writes the registry as it ends, so it has to be gone before the folder is
        // deleted.
        kill_prefix(*runner, root);
        wait_for_server(*runner, root);
    }
    fs::remove_all(root, ec);
    if (ec) return fail("Could not delete files: " + os::describe(ec));
    // The log lies beside the prefix, as in prefixes/foo.log for foo. A failure to remove it does
    // not change the result.
    fs::remove(root.parent_path() / (slug + ".log"), ec);
    return ok_status();
}

void kill_prefix(const fs::path& runner, const fs::path& root) { call_server(runner, root, "-k"); }

install::BuildChoice build_choice(App& app, const std::string& slug, const std::optional<std::string>& platform) {
    const std::optional<store::Installed> record = app.store.installed_get(slug);
    // An update or a resumed download keeps the build the game has.
    std::string wanted = platform ? *platform : record ? record->platform : std::string();
    // The default choice stands for this launcher's own platform as well as for no platform given
    // or recorded.
    if (wanted.empty() || wanted == config::platform_key) return {};
    install::BuildChoice choice;
    choice.platform = wanted;
    // The recorded runner is reused only for the same platform, even if the settings now name
    // another; otherwise the current one is taken, or none is set.
    if (record && record->platform == wanted && !record->runner.empty()) {
        choice.runner = record->runner;
    } else if (auto runner = current_runner(app.store.settings())) {
        choice.runner = runner->string();
    }
    return choice;
}

// Blocks while the runner is asked for its version, up to ten seconds. When a runner is found,
// exactly one of version and problem is null.
nlohmann::ordered_json runner_info(const store::Settings& settings) {
    using Json = nlohmann::ordered_json;
    const std::optional<fs::path> runner = current_runner(settings);
    if (!runner) return Json(nullptr);
    Json out = Json::object();
    out["path"] = store::to_lossy_utf8(runner->string());
    out["fromSettings"] = !settings.wine_runner.empty();
    Result<std::string> version = runner_version(*runner);
    out["version"] = version.ok() ? Json(*version) : Json(nullptr);
    out["problem"] = version.ok() ? Json(nullptr) : Json(version.error());
    return out;
}

}  // namespace quilmor::lib
