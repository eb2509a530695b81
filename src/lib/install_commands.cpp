// The install commands: thin wrappers over the install jobs, which own the
// work and report through "install-progress".
#include "install/jobs.hpp"
#include "lib/command_table.hpp"

namespace quilmor::lib {

namespace {

install::InstallContext install_context(App& app) { return {app.store, app.events, app.runtime}; }

}  // namespace

void register_install_commands(CommandTable& table, App& app) {
    table.add({"install",
               Runs::Async,
               {{"slug", ArgKind::Text}, {"meta", ArgKind::Any}},
               [&app](const Args& args, const CallContext&) -> Result<Json> {
                   install::install(app.jobs, install_context(app), args["slug"].get<std::string>(), args["meta"]);
                   return Json(nullptr);
               }});
    table.add({"install_pause",
               Runs::Sync,
               {{"slug", ArgKind::Text}},
               [&app](const Args& args, const CallContext&) -> Result<Json> {
                   install::install_pause(app.jobs, args["slug"].get<std::string>());
                   return Json(nullptr);
               }});
    table.add({"install_cancel",
               Runs::Sync,
               {{"slug", ArgKind::Text}},
               [&app](const Args& args, const CallContext&) -> Result<Json> {
                   install::install_cancel(app.jobs, install_context(app), args["slug"].get<std::string>());
                   return Json(nullptr);
               }});
}

}  // namespace quilmor::lib
