// The application core's own commands.
#include <system_error>

#include "api/api_base.hpp"
#include "install/downloads.hpp"
#include "lib/auth.hpp"
#include "lib/command_table.hpp"
#include "lib/wine.hpp"
#include "os/config.hpp"
#include "os/sys_error.hpp"
#include "store/settings.hpp"

namespace quilmor::lib {

namespace fs = std::filesystem;

namespace {

// Both the platform command and first_answers use this object, so a member added here reaches
// both.
Json platform_info() {
    Json j = Json::object();
    j["platform"] = std::string(config::platform_key);
    j["version"] = std::string(config::version);
    j["apiBase"] = api::api_base();
    return j;
}

// Folder and runner are checked before replace_settings, so a refusal leaves the stored settings
// as they were. The argument has already passed settings_problem in decode_args.
Result<Json> settings_set(store::Store& store, const Json& arg) {
    const store::Settings wanted = store::settings_from_json(arg);
    if (store::is_blank_folder_name(wanted.library_dir)) return fail("Library folder can’t be empty");
    std::error_code ec;
    fs::create_directories(fs::path(wanted.library_dir), ec);
    // A path that already exists can pass create_directories without an error, so a plain file
    // there has to be told from a folder. is_directory answers false for a plain file without
    // setting a code, hence the one set by hand.
    if (!ec && !fs::is_directory(fs::path(wanted.library_dir), ec)) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) return fail("Can’t use this folder: " + os::describe(ec));
    // Compared before replace_settings, since afterwards the store holds the wanted value and no
    // change would show. An unchanged runner is not checked again, so one that has since gone does
    // not stop the user from saving another setting.
    const bool runner_changed = wanted.wine_runner != store.settings().wine_runner;
    if (runner_changed && !wanted.wine_runner.empty()) {
        if (!fs::path(wanted.wine_runner).is_absolute()) {
            return fail("Can’t use this Wine runner: " + wanted.wine_runner + " is not a full path");
        }
        if (auto problem = runner_problem(wanted.wine_runner)) return fail("Can’t use this Wine runner: " + *problem);
    }
    store.replace_settings(wanted);
    const store::Settings stored = store.settings();
    store.save_settings();
    // The user chose another runner: their Windows games run with it from
    // now on. Nothing else ever changes a game's runner.
    if (runner_changed) {
        // When no runner is found the records get an empty text, which uninstall takes as the sign
        // to ask current_runner itself.
        const std::optional<fs::path> runner = current_runner(stored);
        const std::string chosen = runner ? runner->string() : std::string();
        bool changed = false;
        for (const auto& [slug, record] : store.installed()) {
            if (record.platform != windows_platform) continue;
            // The |= calls installed_update for each Windows game even once changed is true; a
            // short-circuiting || would stop updating after the first success.
            changed |= store.installed_update(slug, [&](store::Installed& r) { r.runner = chosen; });
        }
        if (changed) store.save_installed();
    }
    return store::settings_to_json(stored);
}

Json installed_list(store::Store& store) {
    Json installed = Json::array();
    for (const auto& [slug, record] : store.installed()) installed.push_back(store::installed_to_json(record));
    Json paused = Json::array();
    for (const auto& p : install::paused_downloads(store.library_dir())) {
        Json entry = Json::object();
        entry["slug"] = p.slug;
        entry["received"] = p.received;
        // The title and art the download was started with, when they were kept.
        if (auto look = install::read_look(store.library_dir(), p.slug)) {
            for (auto& [key, value] : look->items()) entry[key] = value;
        }
        paused.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["installed"] = std::move(installed);
    out["paused"] = std::move(paused);
    return out;
}

}  // namespace

// The keys are the names of commands, and the first three values come from the same helpers those
// commands use, so a caller can treat each member as that command's answer.
Json first_answers(App& app) {
    Json out = Json::object();
    out["platform"] = platform_info();
    out["settings_get"] = store::settings_to_json(app.store.settings());
    out["installed_list"] = installed_list(app.store);
    out["auth_status"] = auth_status(app);
    return out;
}

// The handlers hold app by reference, so it must outlive the table. The entries marked reads_only
// may be dispatched from any thread; app_quit and settings_set are synchronous without that mark
// and need the main thread.
void register_core_commands(CommandTable& table, App& app) {
    table.add({"platform",
               Runs::Sync,
               {},
               [](const Args&, const CallContext&) -> Result<Json> { return platform_info(); },
               Callers::MainAndPlayerWindows,
               /*reads_only=*/true});
    table.add({"app_quit", Runs::Sync, {}, [&app](const Args&, const CallContext&) -> Result<Json> {
                   app.control.quit(0);
                   return Json(nullptr);
               }});
    table.add({"settings_get",
               Runs::Sync,
               {},
               [&app](const Args&, const CallContext&) -> Result<Json> {
                   return store::settings_to_json(app.store.settings());
               },
               Callers::MainWindow,
               /*reads_only=*/true});
    table.add({"settings_set",
               Runs::Sync,
               {{"settings", ArgKind::Any,
                 [](const Json& v) -> std::optional<std::string> {
                     // ArgKind::Any lets a missing argument through as null, so this check has to
                     // refuse it before settings_problem looks at the value.
                     if (v.is_null()) return std::string("missing required argument");
                     return store::settings_problem(v);
                 },
                 /*strict_keys=*/true}},
               [&app](const Args& args, const CallContext&) { return settings_set(app.store, args["settings"]); }});
    table.add({"installed_list",
               Runs::Sync,
               {},
               [&app](const Args&, const CallContext&) -> Result<Json> { return installed_list(app.store); },
               Callers::MainWindow,
               /*reads_only=*/true});
}

}  // namespace quilmor::lib
