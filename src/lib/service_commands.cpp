// The commands of the store service client: the interface's one way to the
// store (api) and the device sign-in.
#include "api/launcher.hpp"
#include "lib/auth.hpp"
#include "lib/command_table.hpp"

namespace quilmor::lib {

// Each handler holds app by reference, so app must outlive the table it is registered in.
void register_service_commands(CommandTable& table, App& app) {
    // Unlike the auth entries below, this one names which windows may call it; those leave the
    // field at its default.
    table.add({"api",
               Runs::Async,
               {{"method", ArgKind::Text}, {"path", ArgKind::Text}, {"body", ArgKind::Any}},
               [&app](const Args& args, const CallContext&) -> Result<Json> {
                   std::optional<Json> body;
                   // A null body becomes an empty optional, so launcher_request sees "no body" and
                   // not a JSON null.
                   if (!args["body"].is_null()) body = args["body"];
                   return api::launcher_request(app.store, args["method"].get<std::string>(),
                                                args["path"].get<std::string>(), std::move(body))
                       .to_json();
               },
               Callers::MainAndPlayerWindows});
    table.add({"auth_start", Runs::Async, {}, [&app](const Args&, const CallContext&) -> Result<Json> {
                   return auth_start(app, api::default_http_options());
               }});
    // The handler stores nothing between polls: the caller has to hand in the device code on each
    // call.
    table.add({"auth_poll",
               Runs::Async,
               {{"deviceCode", ArgKind::Text}},
               [&app](const Args& args, const CallContext&) -> Result<Json> {
                   return auth_poll(app, args["deviceCode"].get<std::string>(), api::default_http_options());
               }});
    table.add({"auth_status", Runs::Async, {}, [&app](const Args&, const CallContext&) -> Result<Json> {
                   return Json(auth_status(app));
               }});
    table.add({"auth_logout", Runs::Async, {}, [&app](const Args&, const CallContext&) -> Result<Json> {
                   // Nothing is read back from auth_logout, so the command answers null whenever
                   // that call returns.
                   auth_logout(app, api::default_http_options());
                   return Json(nullptr);
               }});
}

}  // namespace quilmor::lib
