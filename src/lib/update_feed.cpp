#include "lib/update_feed.hpp"

#include <optional>
#include <string>

#include "api/http.hpp"
#include "lib/semver.hpp"
#include "os/config.hpp"
#include "os/env.hpp"
#include "os/text.hpp"
#include "store/json_read.hpp"

namespace quilmor::lib {

using store::Json;

namespace {

// The feed is a few hundred bytes; anything near this is not our feed.
constexpr size_t max_feed_bytes = 1 << 20;

// Absent and null both mean "not given"; any other non-text value is a fault.
Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(std::string("The update feed’s ") + key + " is not text");
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

UpdaterSettings updater_settings(EnvOverrides overrides) {
    UpdaterSettings s;
    s.feed_url = std::string(config::update_feed);
    s.public_key = std::string(config::update_pubkey);
    s.current_version = std::string(config::version);
    // The feed and key decide what code this program will run next: only a
    // build made for testing lets the environment replace them.
    if (overrides == EnvOverrides::Honour) {
        if (const auto feed = os::env_text("QUILMOR_UPDATE_FEED"); feed && !feed->empty()) s.feed_url = *feed;
        if (const auto key = os::env_text("QUILMOR_UPDATE_PUBKEY"); key && !key->empty()) s.public_key = *key;
    }
    return s;
}

UpdaterSettings updater_settings() {
    return updater_settings(config::testing_build ? EnvOverrides::Honour : EnvOverrides::Ignore);
}

std::string_view update_platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
#error "no update feed platform key for this architecture"
#endif
}

Result<std::optional<UpdateOffer>> read_update_feed(std::string_view document, std::string_view current_version) {
    const Json feed = os::json_nesting_within(document) ? Json::parse(document, nullptr, /*allow_exceptions=*/false)
                                                        : Json(Json::value_t::discarded);
    if (feed.is_discarded()) return fail("The update feed is not valid JSON");
    if (!feed.is_object()) return fail("The update feed is not a JSON object");

    const auto version = store::member_text(feed, "version");
    if (!version) return fail("The update feed has no version");
    if (!is_semantic_version(*version))
        return fail("The update feed’s version “" + *version + "” is not a semantic version");
    auto notes = optional_text(feed, "notes");
    if (!notes) return notes.failure();
    auto date = optional_text(feed, "pub_date");
    if (!date) return date.failure();

    // The platform entry is checked even when nothing newer is offered: a
    // feed that could never update us is broken, and saying so early beats
    // finding out on the day of a release.
    const auto platforms = feed.find("platforms");
    if (platforms == feed.end() || !platforms->is_object()) return fail("The update feed has no platforms");
    const std::string key(update_platform_key());
    const auto entry = platforms->find(key);
    if (entry == platforms->end()) return fail("The update feed has no entry for " + key);
    if (!entry->is_object()) return fail("The update feed’s " + key + " entry is not an object");
    const auto url = store::member_text(*entry, "url");
    if (!url || !os::is_web_address(*url)) return fail("The update feed’s " + key + " entry has no http(s) url");
    const auto signature = store::member_text(*entry, "signature");
    if (!signature || signature->empty()) return fail("The update feed’s " + key + " entry has no signature");

    const auto order = compare_versions(*version, current_version);
    if (!order) return fail("The running version “" + std::string(current_version) + "” is not a semantic version");
    if (*order != std::strong_ordering::greater) return std::optional<UpdateOffer>();

    UpdateOffer offer;
    offer.version = *version;
    offer.current_version = std::string(current_version);
    offer.date = std::move(*date);
    offer.notes = std::move(*notes);
    offer.url = *url;
    offer.signature = *signature;
    return std::optional<UpdateOffer>(std::move(offer));
}

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings) {
    // Without a key nothing could ever be verified: say so rather than fetch
    // a feed whose offer could only fail.
    if (settings.public_key.empty()) return fail(std::string(no_self_update_text));
    api::HttpOptions options;
    options.max_redirects = 5;
    const api::HttpClient client(options);
    std::string body;
    bool too_large = false;
    const api::HttpResult r = client.stream(
        {"GET", settings.feed_url, {}, std::nullopt}, [](long, const api::HttpHeaders&) { return true; },
        [&](std::string_view chunk) {
            if (body.size() + chunk.size() > max_feed_bytes) {
                too_large = true;
                return false;
            }
            body.append(chunk);
            return true;
        });
    if (too_large) return fail("The update feed is too large");
    if (r.failed) return fail("Can’t reach the update server: " + r.error);
    if (r.status < 200 || r.status > 299) {
        return fail("The update server answered HTTP " + std::to_string(r.status) + " for the update feed");
    }
    return read_update_feed(body, settings.current_version);
}

}  // namespace quilmor::lib
