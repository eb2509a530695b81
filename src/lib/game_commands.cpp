/*
 * Registers the commands that list running games, uninstall a game, open a folder, report disk
 * usage and open the browser-game player. Each handler reads arguments that decode_args has
 * already checked, works through the shared App and returns either a JSON answer or an error text
 * for the user. Uninstalling and opening the player run on the executor; the others run where they
 * are dispatched. Uninstalling has a fixed order: refuse a busy game, settle the runner, remove
 * the game, then remove its Wine folder if asked.
 */
#include <system_error>

#include "install/uninstall.hpp"
#include "lib/games.hpp"
#include "lib/player.hpp"
#include "lib/wine.hpp"

namespace quilmor::lib {

namespace fs = std::filesystem;

void register_game_commands(CommandTable& table, App& app) {
    table.add({"running",
               Runs::Sync,
               {},
               [&app](const Args&, const CallContext&) -> Result<Json> {
                   Json out = Json::array();
                   for (const auto& slug : app.running.slugs()) out.push_back(slug);
                   return out;
               },
               Callers::MainWindow,
               /*reads_only=*/true});
    table.add({"uninstall",
               Runs::Async,
               {{"slug", ArgKind::Text},
                {"deleteSaves", ArgKind::Any,
                 [](const Json& v) -> std::optional<std::string> {
                     // Null covers a caller that leaves the argument out; the handler then keeps
                     // the saves.
                     if (v.is_null() || v.is_boolean()) return std::nullopt;
                     return std::string("must be a boolean");
                 }}},
               [&app](const Args& a, const CallContext&) -> Result<Json> {
                   const std::string slug = a["slug"].get<std::string>();
                   // Refused before anything is touched, so a game in use keeps both its files and
                   // its record.
                   if (app.running.busy(slug)) return fail("Close the game first.");
                   // The runner that last ran the game ends its prefix's
                   // server before the folder goes; the record names it.
                   std::optional<fs::path> runner;
                   // Looked up before uninstall_game, while the record can still be read. An empty
                   // runner in the record, as settings_set writes when it finds none, falls back
                   // to the current one just as a missing record does.
                   if (auto record = app.store.installed_get(slug); record && !record->runner.empty()) {
                       runner = fs::path(record->runner);
                   } else {
                       runner = current_runner(app.store.settings());
                   }
                   auto r = install::uninstall_game(app.store, slug);
                   // Leaving here on failure also leaves the Wine folder alone, so saves are not
                   // lost to an uninstall that did not go through.
                   if (!r.ok()) return r.failure();
                   // A Windows game's Wine folder holds its saves: it goes
                   // only when the user asked, after the game itself.
                   if (a["deleteSaves"] == true) {
                       if (Status removed = remove_prefix(app.store.data_dir(), slug, runner); !removed.ok()) {
                           return removed.failure();
                       }
                   }
                   // The folder was not ours and stays: the window and the
                   // command line say so.
                   if (*r) return Json{{"message", **r}};
                   return Json(nullptr);
               }});
    table.add({"open_folder",
               Runs::Sync,
               {{"slug", ArgKind::OptionalText}},
               [&app](const Args& a, const CallContext&) -> Result<Json> {
                   fs::path path;
                   // No slug means the library folder itself; a slug needs a record, because the
                   // game's folder is read from there and not built from the slug.
                   if (a["slug"].is_null()) {
                       path = app.store.library_dir();
                   } else {
                       auto record = app.store.installed_get(a["slug"].get<std::string>());
                       if (!record) return fail("Not installed");
                       path = record->dir;
                   }
                   if (Status opened = app.opener.open_path(path); !opened.ok()) {
                       // The system's reason is what tells the user what to do about it.
                       const std::string reason = opened.error().empty() ? "" : ": " + opened.error();
                       // With a reason the text reads "Could not open /games/a: reason"; without
                       // one it stops after the path, with no loose colon.
                       return fail("Could not open " + path.string() + reason);
                   }
                   return Json(nullptr);
               }});
    table.add({"disk_usage", Runs::Sync, {}, [&app](const Args&, const CallContext&) -> Result<Json> {
                   // Going through text turns the value from disk_usage into the Json type that
                   // command results use.
                   return Json::parse(install::disk_usage(app.store).dump());
               }});
    table.add({"open_player",
               Runs::Async,
               {{"slug", ArgKind::Text}, {"url", ArgKind::Text}, {"gameId", ArgKind::Text}, {"title", ArgKind::Text}},
               [&app](const Args& a, const CallContext&) -> Result<Json> {
                   const std::string url = a["url"].get<std::string>();
                   // The address is tested before the document path is built or a window asked
                   // for, so a refused one has no effect.
                   if (!player_url_allowed(url)) return fail(std::string(player_refused_text));
                   const std::string title = a["title"].get<std::string>();
                   auto r = app.windows.open_player(
                       player_document_path(a["slug"].get<std::string>(), url, a["gameId"].get<std::string>(), title),
                       title + " · Quilmor");
                   if (!r.ok()) return r.failure();
                   return Json(nullptr);
               }});
}

}  // namespace quilmor::lib
