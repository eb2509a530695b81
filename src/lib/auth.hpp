// Device sign-in: the four steps the sign-in page drives (start, poll,
// status, sign-out). The back end keeps no state of a sign-in in progress:
// the device code lives in the interface, and the only credential is the
// store's token. Each function runs on a worker thread of the task runtime
// (auth_status may run anywhere) and never throws.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "api/http.hpp"
#include "lib/app.hpp"
#include "os/result.hpp"

namespace quilmor::lib {

using Json = nlohmann::ordered_json;

// The error text of a sign-in start that reached no service.
inline constexpr std::string_view offline_sign_in_text = "You’re offline – connect to sign in.";

// "Quilmor app · linux", then " · " and the host name when there is one:
// HOSTNAME when set (even empty), else COMPUTERNAME, else the system's.
std::string device_name();

// Asks the service for a device code and opens its confirmation page in
// the browser (unless QUILMOR_NO_BROWSER is set). Returns the service's
// answer unchanged, whatever its status.
Result<Json> auth_start(App& app, const api::HttpOptions& options);
// One poll: {"status": "ok", "user": ...} after storing the token, else
// {"status": "pending" | "denied" | "expired" | "error"}.
Result<Json> auth_poll(App& app, const std::string& device_code, const api::HttpOptions& options);
bool auth_status(const App& app);
// Tells the service (best effort), then forgets the token and the offline
// cache. Always succeeds locally.
void auth_logout(App& app, const api::HttpOptions& options);

}  // namespace quilmor::lib
