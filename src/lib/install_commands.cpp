// The install commands: thin wrappers over the install jobs, which own the
// work and report through "install-progress".
#include <filesystem>
#include <functional>

#include "install/carry_over.hpp"
#include "install/file_list.hpp"
#include "install/jobs.hpp"
#include "install/progress.hpp"
#include "install/repair.hpp"
#include "lib/command_table.hpp"
#include "lib/wine.hpp"
#include "os/config.hpp"
#include "store/json_read.hpp"

namespace quilmor::lib {

namespace {

install::InstallContext install_context(App& app) { return {app.store, app.events, app.runtime}; }

constexpr std::string_view busy_text = "This game is being installed or checked already";

// Verify and repair run as the game's job, so no install works on its files
// meanwhile and Pause and Cancel reach them; they report through the same
// events as an install, so the downloads page shows them too.
Result<Json> as_job(App& app, const std::string& slug, std::string_view closing,
                    const std::function<Result<Json>(const install::ControlFlag&)>& work) {
    // begin() gives no flag while the slug already has a job. That refusal emits no event, so the
    // progress shown for the running job is not overwritten.
    const install::Jobs::Flag flag = app.jobs.begin(slug);
    if (!flag) return fail(std::string(busy_text));
    Result<Json> result = fail("");
    {
        // The lane is held for the work and for end(), and both are over before a closing event
        // goes out. A listener that reacts to the event by starting another job therefore does not
        // find this one still registered.
        install::Jobs::Lane lane(app.jobs, slug);
        result = work(*flag);
        app.jobs.end(slug, flag);
    }
    // The caller's closing phase is for success alone. A pause or a cancel gets its own phase
    // without a text, and other failures carry their message.
    if (result.ok()) {
        install::emit_progress(app.events, slug, closing, 0, 0, 0);
    } else if (result.kind() == ErrorKind::Paused) {
        install::emit_progress(app.events, slug, install::phase::paused, 0, 0, 0);
    } else if (result.kind() == ErrorKind::Cancelled) {
        install::emit_progress(app.events, slug, install::phase::cancelled, 0, 0, 0);
    } else {
        install::emit_progress(app.events, slug, install::phase::error, 0, 0, 0, result.error());
    }
    // The window that made the call gets the outcome twice, as an event and as this answer; a
    // pause or cancel comes back here as an error.
    return result;
}

// File names may hold bytes that are not UTF-8, which JSON text cannot carry, so the path is
// converted with loss. It is fit for showing, not for finding the file again.
Json damage_json(const std::vector<install::Damage>& damaged) {
    Json out = Json::array();
    for (const auto& d : damaged) out.push_back({{"path", store::to_lossy_utf8(d.path)}, {"problem", d.problem}});
    return out;
}

}  // namespace

// The long work runs on the executor, while pause and cancel are synchronous and so do not wait
// behind it for a free worker. Both change state, so they belong on the main thread.
void register_install_commands(CommandTable& table, App& app) {
    table.add({"install",
               Runs::Async,
               {{"slug", ArgKind::Text},
                {"meta", ArgKind::Any},
                {"platform", ArgKind::OptionalText,
                 [](const Json& v) -> std::optional<std::string> {
                     // decode_args has already made sure of text or null. Null stays allowed and
                     // reaches build_choice as no platform; other texts must match one of the two
                     // names exactly.
                     if (v.is_null() || v == config::platform_key || v == windows_platform) return std::nullopt;
                     return std::string("must be \"") + std::string(config::platform_key) + "\" or \"" +
                            std::string(windows_platform) + "\"";
                 }}},
               [&app](const Args& args, const CallContext&) -> Result<Json> {
                   const std::string slug = args["slug"].get<std::string>();
                   const std::optional<std::string> platform =
                       args["platform"].is_null() ? std::nullopt
                                                  : std::optional<std::string>(args["platform"].get<std::string>());
                   // meta has no check of its own, so a caller that leaves it out passes null on
                   // to the install. The null answer below carries no outcome; the progress events
                   // tell how the install went.
                   install::install(app.jobs, install_context(app), slug, args["meta"],
                                    build_choice(app, slug, platform));
                   return Json(nullptr);
               }});
    table.add({"wine_runner", Runs::Async, {}, [&app](const Args&, const CallContext&) -> Result<Json> {
                   return runner_info(app.store.settings());
               }});
    table.add({"install_pause",
               Runs::Sync,
               {{"slug", ArgKind::Text}},
               [&app](const Args& args, const CallContext&) -> Result<Json> {
                   install::install_pause(app.jobs, args["slug"].get<std::string>());
                   return Json(nullptr);
               }});
    table.add(
        {"verify_files",
         Runs::Async,
         {{"slug", ArgKind::Text}},
         [&app](const Args& args, const CallContext&) -> Result<Json> {
             const std::string slug = args["slug"].get<std::string>();
             // Finding damaged files is still a success: the closing phase is "verified" and the
             // damage is listed in the answer. An error means that the check itself did not
             // finish.
             return as_job(app, slug, install::phase::verified, [&](const install::ControlFlag& flag) -> Result<Json> {
                 Result<install::VerifyReport> report = install::verify_installed(install_context(app), slug, flag);
                 if (!report.ok()) return report.failure();
                 // For a game of 120 files with one damaged, files is 120 and damaged holds one
                 // object with its path and problem. With no damage the list is empty, not
                 // missing.
                 return Json{{"files", report->files}, {"damaged", damage_json(report->damaged)}};
             });
         }});
    table.add({"repair_files",
               Runs::Async,
               {{"slug", ArgKind::Text}},
               [&app](const Args& args, const CallContext&) -> Result<Json> {
                   const std::string slug = args["slug"].get<std::string>();
                   return as_job(
                       app, slug, install::phase::repaired, [&](const install::ControlFlag& flag) -> Result<Json> {
                           // The flag from as_job is handed on so that a pause or cancel can reach
                           // the repair while it runs.
                           Result<install::RepairOutcome> r = install::repair_game(install_context(app), slug, flag);
                           if (!r.ok()) return r.failure();
                           Json out = {{"status", r->status}, {"repaired", r->repaired}};
                           // The version is added for the status "update" alone, so a reader must
                           // look at the status before expecting it.
                           if (r->status == "update") out["version"] = r->version;
                           return out;
                       });
               }});
    table.add({"user_files",
               Runs::Async,
               {{"slug", ArgKind::Text}},
               [&app](const Args& args, const CallContext&) -> Result<Json> {
                   const std::string slug = args["slug"].get<std::string>();
                   const auto record = app.store.installed_get(slug);
                   // Stays as constructed when the game has no record or no file list, so the
                   // caller gets an answer in the same form and not an error.
                   install::GameMade made;
                   if (record) {
                       // Without a list nothing tells the game's files from the build's.
                       if (const auto list = install::load_file_list(app.store.data_dir(), slug, record->build_id)) {
                           made = install::game_made_files(std::filesystem::path(record->dir), *list);
                       }
                   }
                   return Json{{"count", made.files}, {"bytes", made.bytes}};
               }});
    table.add({"install_cancel",
               Runs::Sync,
               {{"slug", ArgKind::Text}},
               [&app](const Args& args, const CallContext&) -> Result<Json> {
                   // Takes the install context besides the jobs, which pausing does not. The null
                   // answer does not say whether there was a job to cancel.
                   install::install_cancel(app.jobs, install_context(app), args["slug"].get<std::string>());
                   return Json(nullptr);
               }});
}

}  // namespace quilmor::lib
