/*
 * Signs a user in and out of the store and shows who is signed in, as subcommands whose return
 * value becomes the exit code: 0 for success, 1 for a failure or refusal, 2 for wrong arguments.
 * The handlers send named commands through ctx.call and work from the text that comes back; where
 * members of a JSON answer are needed, parse_or_null reads it first. login calls auth_start once,
 * then repeats auth_poll with the device code from that answer until the sign-in is decided or the
 * code's lifetime runs out.
 */
#include "cli/service.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "os/text.hpp"
#include "store/json_read.hpp"

namespace quilmor::cli {

namespace {

using Json = nlohmann::ordered_json;

// The sign-in page never polls more often than this, whatever the store asks.
constexpr std::chrono::milliseconds min_poll_period{1500};

// Text nested too deeply is turned away before the parser sees it, and malformed text is discarded
// without an exception; both come back as JSON null.
Json parse_or_null(const std::string& text) {
    if (!os::json_nesting_within(text)) return nullptr;
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    return value.is_discarded() ? Json(nullptr) : value;
}

// A missing member and one of the wrong type look alike: "interval": "5" is a string, so it gives
// nullopt and the caller's default applies.
std::optional<double> number_member(const Json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

int login(Context& ctx, const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::cerr << "usage: quilmor-cli login\n";
        return 2;
    }
    const auto started = ctx.call("auth_start", "{}");
    if (!started.ok) {
        std::cerr << started.text << "\n";
        return 1;
    }
    const Json start = parse_or_null(started.text);
    // Without a device code there is nothing to poll for, so an empty one ends the sign-in here,
    // with the store's own error text if it sent one.
    const std::string device_code = store::member_text_or_empty(start, "device_code");
    if (device_code.empty()) {
        const std::string why = store::member_text_or_empty(start, "error");
        std::cerr << "The store did not start a sign-in" << (why.empty() ? std::string(".") : ": " + why) << "\n";
        return 1;
    }
    std::cout << "Your code: " << store::member_text_or_empty(start, "user_code") << "\n"
              << "Confirm it at: " << store::member_text_or_empty(start, "verification_uri_complete") << "\n"
              << "Waiting for confirmation…" << std::endl;

    // Like the sign-in page: no lifetime or interval from the store means the
    // usual values of a device sign-in.
    // At most a day: a code good for longer is no sign-in, and a lifetime
    // of 1e16 seconds would overflow the deadline into the past.
    const double lifetime = std::clamp(number_member(start, "expires_in").value_or(600.0), 0.0, 86400.0);
    // The clamp comes before the cast, so the product stays within 0 to 3600000 and always fits.
    // Fractions of a second survive: 2.5 becomes 2500 ms.
    const auto asked = std::chrono::milliseconds(
        static_cast<long long>(std::clamp(number_member(start, "interval").value_or(5.0), 0.0, 3600.0) * 1000.0));
    // An interval of 0 or 1 second is raised to 1500 ms here, while the default of 5 seconds stays
    // 5000 ms.
    const auto period = std::max(asked, min_poll_period);
    // The steady clock keeps the deadline in place when the system time is changed during the
    // wait.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(lifetime * 1000.0));

    Json poll_args = Json::object();
    poll_args["deviceCode"] = device_code;
    const std::string poll_text = poll_args.dump();
    for (;;) {
        // The sleep opens the loop so that the continue after a failed poll also waits a full
        // period instead of spinning. The deadline is checked after it, so a lifetime of 0 sleeps
        // once and reports expiry without polling.
        std::this_thread::sleep_for(period);
        if (std::chrono::steady_clock::now() > deadline) {
            std::cerr << "Code expired\n";
            return 1;
        }
        const auto polled = ctx.call("auth_poll", poll_text);
        // A poll that fails counts as pending, and so does "error": the code
        // may still be confirmed before it expires.
        if (!polled.ok) continue;
        const Json result = parse_or_null(polled.text);
        const std::string status = store::member_text_or_empty(result, "status");
        if (status == "ok") {
            const std::string name = store::member_text_or_empty(result.value("user", Json(nullptr)), "displayName");
            std::cout << "👋 " << name << "\n";
            return 0;
        }
        // Only these two statuses end the wait early; any other, even an empty one, goes round
        // again until the deadline.
        if (status == "denied" || status == "expired") {
            std::cerr << status << "\n";
            return 1;
        }
    }
}

int logout(Context& ctx, const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::cerr << "usage: quilmor-cli logout\n";
        return 2;
    }
    const auto answer = ctx.call("auth_logout", "{}");
    if (!answer.ok) {
        std::cerr << answer.text << "\n";
        return 1;
    }
    std::cout << "Signed out\n";
    return 0;
}

int whoami(Context& ctx, const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::cerr << "usage: quilmor-cli whoami\n";
        return 2;
    }
    const auto status = ctx.call("auth_status", "{}");
    // The answer is compared as raw text, so anything but a bare true counts as signed out and the
    // profile is not requested.
    if (!status.ok || status.text != "true") {
        std::cerr << "Not signed in\n";
        return 1;
    }
    const auto answer = ctx.call("api", R"({"method":"GET","path":"/api/launcher/me"})");
    if (!answer.ok) {
        std::cerr << answer.text << "\n";
        return 1;
    }
    const Json response = parse_or_null(answer.text);
    const auto code = response.value("status", 0);
    const Json data = response.value("data", Json(nullptr));
    const bool offline = response.value("offline", false);
    if (code == 200) {
        // The profile may come wrapped as {"user": {...}, ...}.
        const bool wrapped = data.is_object() && data.contains("user") && data["user"].is_object();
        // The const operator[] requires the key to exist, which wrapped has already established.
        // Both branches are const lvalues, so user refers into data without a copy.
        const Json& user = wrapped ? data["user"] : data;
        const std::string display = store::member_text_or_empty(user, "displayName");
        const std::string username = store::member_text_or_empty(user, "username");
        if (!display.empty() || !username.empty()) {
            std::cout << display << (username.empty() ? std::string() : " (@" + username + ")");
        } else {
            // With neither name present, the whole data value is printed as JSON, so the user
            // still sees what was answered.
            std::cout << data.dump();
        }
        std::cout << (offline ? "  [offline copy]" : "") << "\n";
        return 0;
    }
    // Offline is tested before the code, so a missing connection is not reported as an ended
    // sign-in or a store error.
    if (offline) {
        std::cerr << "You’re offline\n";
    } else if (code == 401) {
        std::cerr << "Not signed in: the store no longer accepts this sign-in\n";
    } else {
        const std::string why = store::member_text_or_empty(data, "error");
        std::cerr << "The store answered " << code << (why.empty() ? std::string() : ": " + why) << "\n";
    }
    return 1;
}

}  // namespace

// main's usage() cuts each usage text at its first double space, so a synopsis must not contain
// one. whoami carries always_reads_only; login and logout leave that member out, which makes main
// take the data lock or go through the running launcher.
std::vector<Subcommand> service_subcommands() {
    return {
        {"login", "login                    sign in with a device code confirmed in the browser", login},
        {"logout", "logout                   sign out and forget the offline copies", logout},
        {"whoami", "whoami                   show the signed-in user (GET /api/launcher/me)", whoami,
         always_reads_only},
    };
}

}  // namespace quilmor::cli
