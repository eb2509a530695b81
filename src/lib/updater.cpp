#include "lib/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "api/http.hpp"
#include "lib/command_table.hpp"
#include "os/executable.hpp"
#include "os/files.hpp"
#include "os/log.hpp"
#include "os/minisign.hpp"
#include "os/sys_error.hpp"
#include "os/text.hpp"
#include "os/unique_fd.hpp"

namespace quilmor::lib {

namespace fs = std::filesystem;
namespace minisign = os::minisign;

namespace {

// Our executable is tens of megabytes. The cap keeps a hostile or broken
// server from filling the disk before the signature check can refuse it.
constexpr uint64_t max_package_bytes = 512ULL << 20;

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

std::mutex& install_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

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
