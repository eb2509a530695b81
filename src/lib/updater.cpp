#include "lib/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "api/http.hpp"
#include "lib/command_table.hpp"
#include "os/config.hpp"
#include "os/env.hpp"
#include "os/executable.hpp"
#include "os/files.hpp"
#include "os/log.hpp"
#include "os/minisign.hpp"
#include "os/sys_error.hpp"
#include "os/text.hpp"
#include "os/unique_fd.hpp"
#include "store/json_read.hpp"

namespace quilmor::lib {

namespace fs = std::filesystem;
namespace minisign = os::minisign;

namespace {

// The feed is a few hundred bytes; anything near this is not our feed.
constexpr size_t max_feed_bytes = 1 << 20;
// Our executable is tens of megabytes. The cap keeps a hostile or broken
// server from filling the disk before the signature check can refuse it.
constexpr uint64_t max_package_bytes = 512ULL << 20;

// ---- Semantic versions -------------------------------------------------

struct SemVer {
    std::string_view major, minor, patch;
    std::vector<std::string_view> pre;
};

bool is_numeric(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A number in semver may not have leading zeros.
bool is_version_number(std::string_view s) { return is_numeric(s) && (s.size() == 1 || s[0] != '0'); }

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    return true;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

std::optional<SemVer> parse_semver(std::string_view text) {
    if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split_dots(text.substr(plus + 1))) {
            if (!is_identifier(id)) return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    SemVer v;
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = split_dots(text.substr(dash + 1));
        for (auto id : v.pre) {
            if (!is_identifier(id) || (is_numeric(id) && !is_version_number(id))) return std::nullopt;
        }
        text = text.substr(0, dash);
    }
    const auto core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    for (auto n : core) {
        if (!is_version_number(n)) return std::nullopt;
    }
    v.major = core[0];
    v.minor = core[1];
    v.patch = core[2];
    return v;
}

// Numbers of any length: without leading zeros, the longer one is larger.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool an = is_numeric(a);
    const bool bn = is_numeric(b);
    if (an && bn) return compare_numbers(a, b);
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = compare_numbers(a.major, b.major); c != 0) return c;
    if (auto c = compare_numbers(a.minor, b.minor); c != 0) return c;
    if (auto c = compare_numbers(a.patch, b.patch); c != 0) return c;
    // A pre-release comes before the release it leads to.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        if (auto c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
    }
    return a.pre.size() <=> b.pre.size();
}

// ---- Small helpers -----------------------------------------------------

std::string lower_first(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string not_installed(const std::string& reason) { return "The update was not installed: " + lower_first(reason); }

// The new executable while it is being written: removed again unless kept.
class PendingFile {
  public:
    PendingFile(os::UniqueFd fd, fs::path path) : m_fd(std::move(fd)), m_path(std::move(path)) {}
    ~PendingFile() {
        m_fd.reset();
        if (!m_kept) ::unlink(m_path.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return m_fd.get(); }
    const fs::path& path() const { return m_path; }
    // 0, or the errno of the close: some file systems report late write
    // errors only there.
    int close() { return m_fd.close(); }
    void keep() { m_kept = true; }

  private:
    os::UniqueFd m_fd;
    fs::path m_path;
    bool m_kept = false;
};

// Absent and null both mean "not given"; any other non-text value is a fault.
Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(std::string("The update feed’s ") + key + " is not text");
    return std::optional<std::string>(it->get<std::string>());
}

std::mutex& install_lock() {
    static std::mutex lock;
    return lock;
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

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
    const auto va = parse_semver(a);
    const auto vb = parse_semver(b);
    if (!va || !vb) return std::nullopt;
    return compare_semver(*va, *vb);
}

Result<std::optional<UpdateOffer>> read_update_feed(std::string_view document, std::string_view current_version) {
    const Json feed = os::json_nesting_within(document) ? Json::parse(document, nullptr, /*allow_exceptions=*/false)
                                                        : Json(Json::value_t::discarded);
    if (feed.is_discarded()) return fail("The update feed is not valid JSON");
    if (!feed.is_object()) return fail("The update feed is not a JSON object");

    const auto version = store::member_text(feed, "version");
    if (!version) return fail("The update feed has no version");
    if (!parse_semver(*version)) return fail("The update feed’s version “" + *version + "” is not a semantic version");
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

fs::path previous_executable_path(const fs::path& executable) {
    fs::path old = executable;
    old += ".old";
    return old;
}

Status install_update(const UpdateOffer& offer, std::string_view public_key, const fs::path& executable) {
    const std::unique_lock guard(install_lock(), std::try_to_lock);
    if (!guard.owns_lock()) return fail("An update is already being installed");

    // Everything that can be judged without the package is judged first, so
    // a feed signed with the wrong key never costs a download.
    if (public_key.empty()) return fail(std::string(no_self_update_text));
    const auto key = minisign::parse_public_key(public_key);
    if (!key) return fail("The update can’t be verified: the launcher’s update key is invalid");
    const auto signature = minisign::parse_signature(offer.signature);
    if (!signature) return fail(not_installed(signature.error()));
    if (auto s = minisign::check_key_id(*key, *signature); !s) return fail(not_installed(s.error()));

    // The new file is made in the executable's own folder: the final rename
    // is atomic only within one file system, and creating it first tells us
    // at once whether we may write there at all.
    const fs::path dir = executable.has_parent_path() ? executable.parent_path() : fs::path(".");
    std::string pattern = (dir / ("." + executable.filename().string() + ".update-XXXXXX")).string();
    os::UniqueFd fd{::mkostemp(pattern.data(), O_CLOEXEC)};
    if (!fd) {
        const int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS) {
            return fail("Can’t update Quilmor here: its folder " + dir.string() +
                        " is not writable (if a package manager installed Quilmor, update it there): " +
                        os::describe_errno(err));
        }
        return fail("Can’t create the update in " + dir.string() + ": " + os::describe_errno(err));
    }
    PendingFile pending(std::move(fd), pattern);

    api::HttpOptions options;
    options.total_timeout = std::chrono::milliseconds(0);
    options.stall_timeout = std::chrono::seconds(30);
    options.max_redirects = 5;
    const api::HttpClient client(options);
    minisign::Blake2b512 hash;
    uint64_t received = 0;
    long status = 0;
    bool too_large = false;
    int write_error = 0;
    const api::HttpResult r = client.stream(
        {"GET", offer.url, {}, std::nullopt},
        [&](long st, const api::HttpHeaders& headers) {
            status = st;
            if (st != 200) return false;
            if (auto it = headers.find("content-length"); it != headers.end()) {
                const unsigned long long length = std::strtoull(it->second.c_str(), nullptr, 10);
                if (length > max_package_bytes) {
                    too_large = true;
                    return false;
                }
            }
            return true;
        },
        [&](std::string_view chunk) {
            received += chunk.size();
            if (received > max_package_bytes) {
                too_large = true;
                return false;
            }
            if (const int err = os::write_all(pending.fd(), chunk); err != 0) {
                write_error = err;
                return false;
            }
            hash.update(chunk);
            return true;
        });
    if (write_error != 0)
        return fail("Can’t write the update in " + dir.string() + ": " + os::describe_errno(write_error));
    if (too_large) return fail("The update is too large");
    if (r.got_response && status != 200) {
        return fail("Can’t download the update: the server answered HTTP " + std::to_string(status));
    }
    if (r.failed) return fail("Can’t download the update: " + r.error);
    if (received == 0) return fail("Can’t download the update: the server sent an empty file");

    if (auto s = minisign::verify_digest(*key, *signature, hash.finish()); !s) return fail(not_installed(s.error()));

    // On disk and executable before it takes the executable's name: a crash
    // after the rename must never leave a truncated launcher behind.
    if (::fchmod(pending.fd(), 0755) != 0 || ::fsync(pending.fd()) != 0) {
        return fail("Can’t write the update in " + dir.string() + ": " + os::describe_errno(errno));
    }
    if (const int err = pending.close(); err != 0) {
        return fail("Can’t write the update in " + dir.string() + ": " + os::describe_errno(err));
    }

    // Keep the running version as "<name>.old": a hard link made under a
    // temporary name, then renamed, so an existing .old is replaced whole.
    const fs::path old = previous_executable_path(executable);
    fs::path old_staging = pending.path();
    old_staging += ".old";
    if (::link(executable.c_str(), old_staging.c_str()) != 0) {
        return fail("Can’t keep the current version of Quilmor: " + os::describe_errno(errno));
    }
    if (::rename(old_staging.c_str(), old.c_str()) != 0) {
        const int err = errno;
        ::unlink(old_staging.c_str());
        return fail("Can’t keep the current version of Quilmor: " + os::describe_errno(err));
    }
    if (::rename(pending.path().c_str(), executable.c_str()) != 0) {
        return fail("Can’t replace Quilmor’s executable: " + os::describe_errno(errno));
    }
    pending.keep();
    // The renames are done; syncing the folder only makes them survive a
    // power cut sooner, so its failure does not undo the update.
    if (auto synced = os::sync_folder(dir); !synced) os::log_ignored("flushing " + dir.string(), synced.error());
    return ok_status();
}

Status download_and_install(const UpdaterSettings& settings, const fs::path& executable, AppControl& control) {
    auto offer = check_for_update(settings);
    if (!offer) return offer.failure();
    if (!*offer) return fail("There is no newer version of Quilmor to install");
    if (auto s = install_update(**offer, settings.public_key, executable); !s) return s;
    if (auto s = control.restart(); !s) {
        return fail("Quilmor " + (*offer)->version + " is installed but could not restart (" + s.error() +
                    "); start Quilmor again to use it");
    }
    return ok_status();
}

Result<fs::path> running_executable() {
    static const Result<fs::path> resolved = []() -> Result<fs::path> {
        Result<fs::path> path = os::executable_path();
        if (!path) return fail("Can’t find Quilmor’s executable: " + path.error());
        if (path->string().ends_with(" (deleted)")) {
            return fail("Quilmor’s executable was removed or replaced while it runs; start Quilmor again to update it");
        }
        return path;
    }();
    return resolved;
}

Json update_offer_to_json(const UpdateOffer& offer) {
    Json j = Json::object();
    j["version"] = offer.version;
    j["currentVersion"] = offer.current_version;
    j["date"] = offer.date ? Json(*offer.date) : Json(nullptr);
    j["notes"] = offer.notes ? Json(*offer.notes) : Json(nullptr);
    return j;
}

void register_updater_commands(CommandTable& table, App& app) {
    table.add({"updater_check", Runs::Async, {}, [](const Args&, const CallContext&) -> Result<Json> {
                   auto offer = check_for_update(updater_settings());
                   if (!offer) return offer.failure();
                   if (!*offer) return Json(nullptr);
                   return update_offer_to_json(**offer);
               }});
    // The download reports no progress: the interface's banner shows none.
    table.add(
        {"updater_download_and_install", Runs::Async, {}, [&app](const Args&, const CallContext&) -> Result<Json> {
             const auto executable = running_executable();
             if (!executable) return executable.failure();
             if (auto s = download_and_install(updater_settings(), *executable, app.control); !s) {
                 return s.failure();
             }
             return Json(nullptr);
         }});
}

}  // namespace quilmor::lib
