#include "lib/auth.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "api/api_base.hpp"
#include "api/launcher.hpp"
#include "os/config.hpp"
#include "os/env.hpp"
#include "os/files.hpp"
#include "os/log.hpp"
#include "os/text.hpp"
#include "store/json_read.hpp"

namespace quilmor::lib {

namespace fs = std::filesystem;

namespace {

// What our HTTP layer says when a body that must be JSON is not.
constexpr std::string_view undecodable_body_text = "error decoding response body";

std::string host_name() {
    // A HOSTNAME that is set but empty means no host name, not "look further".
    if (auto name = os::env_text("HOSTNAME")) return *name;
    if (auto name = os::env_text("COMPUTERNAME")) return *name;
    char buf[256] = {0};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    std::string name(buf);
    return os::is_valid_utf8(name) ? name : std::string();
}

// A direct call of the sign-in flow: no token, no cache, no path rule.
api::HttpResult post_direct(std::string_view path, const Json& body, const api::HttpOptions& options) {
    api::HttpRequest request;
    request.method = "POST";
    request.url = api::api_base() + std::string(path);
    request.headers.emplace_back("content-type", "application/json");
    request.body = store::dump_compact(body);
    return api::HttpClient(options).send(request);
}

}  // namespace

std::string device_name() {
    std::string name = "Quilmor app · " + os::ascii_lower(config::platform_key);
    const std::string host = host_name();
    if (!host.empty()) name += " · " + host;
    return name;
}

Result<Json> auth_start(App& app, const api::HttpOptions& options) {
    Json body = Json::object();
    body["name"] = device_name();
    const api::HttpResult result = post_direct("/api/launcher/auth/device", body, options);
    if (!result.got_response) return fail(std::string(offline_sign_in_text));
    if (result.failed) return fail(result.error);
    auto answer = api::parse_body(result.body);
    if (!answer) return fail(std::string(undecodable_body_text));

    // Only web addresses go to the browser: the address comes from the
    // network, and the system's opener would also start programs for other
    // schemes. The answer goes back to the interface either way.
    const auto url = store::member_text(*answer, "verification_uri_complete");
    if (url && std::getenv("QUILMOR_NO_BROWSER") == nullptr && os::is_web_address(*url) && !app.opener.open_url(*url)) {
        os::log_ignored("opening the sign-in page in the browser", "the system's opener refused it");
    }
    return std::move(*answer);
}

Result<Json> auth_poll(App& app, const std::string& device_code, const api::HttpOptions& options) {
    Json body = Json::object();
    body["device_code"] = device_code;
    const api::HttpResult result = post_direct("/api/launcher/auth/token", body, options);
    if (!result.got_response || result.failed) return fail(result.error);
    auto answer = api::parse_body(result.body);
    if (!answer) return fail(std::string(undecodable_body_text));

    Json out = Json::object();
    if (auto token = store::member_text(*answer, "access_token")) {
        app.store.set_token(std::move(*token));
        out["status"] = "ok";
        auto user = answer->find("user");
        out["user"] = user != answer->end() ? *user : Json(nullptr);
        return out;
    }
    const std::string error = store::member_text_or_empty(*answer, "error");
    if (error == "authorization_pending") {
        out["status"] = "pending";
    } else if (error == "access_denied") {
        out["status"] = "denied";
    } else if (error == "expired_token") {
        out["status"] = "expired";
    } else {
        out["status"] = "error";
    }
    return out;
}

bool auth_status(const App& app) { return app.store.token().has_value(); }

void auth_logout(App& app, const api::HttpOptions& options) {
    // Both calls still carry the token, so the service can mark the user
    // offline and end the sign-in; what they answer changes nothing here.
    Json presence = Json::object();
    presence["offline"] = true;
    (void)api::launcher_request(app.store, "POST", "/api/launcher/presence", presence, options);
    (void)api::launcher_request(app.store, "POST", "/api/launcher/auth/logout", std::nullopt, options);

    app.store.set_token(std::nullopt);
    // The next user must not see this one's answers, even offline.
    os::remove_leftover(app.store.cache_dir());
    (void)os::create_private_dir(app.store.cache_dir());
}

}  // namespace quilmor::lib
