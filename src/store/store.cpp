#include "store/store.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "os/files.hpp"
#include "os/log.hpp"
#include "os/sys_error.hpp"
#include "store/atomic_write.hpp"
#include "store/token.hpp"

namespace quilmor::store {

namespace fs = std::filesystem;

namespace {

// Far above what the settings dialog can produce (a few short texts).
constexpr size_t settings_read_limit = size_t{1} << 20;
// A record is well under a kilobyte; this leaves room for tens of thousands
// of games while a runaway file still cannot take the memory.
constexpr size_t installed_read_limit = size_t{64} << 20;

// Something is there under the name, whatever it is.
bool is_there(const fs::path& path) {
    std::error_code ec;
    const auto type = fs::symlink_status(path, ec).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

}  // namespace

std::unique_ptr<Store> Store::load(const fs::path& data_dir, const fs::path& default_library_dir, Access access) {
    std::unique_ptr<Store> store(new Store(data_dir, access));
    // The folder holds the user's profile, library and token: no one else's
    // to read. A failure shows at the first save.
    if (store->writes()) {
        (void)os::create_private_dir(data_dir);
        (void)os::create_private_dir(data_dir / "cache");
    }

    Settings settings;
    std::optional<Settings> read_settings;
    if (auto text = os::read_file(data_dir / "settings.json", settings_read_limit)) {
        read_settings = parse_settings_file(*text);
    }
    if (read_settings) {
        settings = *read_settings;
    } else {
        store->m_settings_unreadable = is_there(data_dir / "settings.json");
    }
    // Only the exactly empty value means "not chosen"; whitespace is kept as the user wrote it.
    if (settings.library_dir.empty()) settings.library_dir = to_lossy_utf8(default_library_dir.string());
    store->m_settings = std::move(settings);

    std::optional<InstalledMap> read_installed;
    if (auto text = os::read_file(data_dir / "installed.json", installed_read_limit)) {
        read_installed = parse_installed_file(*text);
    }
    if (read_installed) {
        store->m_installed = std::move(*read_installed);
    } else {
        store->m_installed_unreadable = is_there(data_dir / "installed.json");
    }
    store->m_token = load_token(data_dir);
    return store;
}

Settings Store::settings() const {
    std::lock_guard lock(m_settings_lock);
    return m_settings;
}

void Store::replace_settings(const Settings& s) {
    std::lock_guard lock(m_settings_lock);
    m_settings = s;
}

void Store::save_settings() const {
    if (!writes()) return;
    const Settings copy = settings();
    if (!keep_unreadable(m_settings_kept, m_settings_unreadable, "settings.json")) return;
    // The settings stay in effect for this run; only the next start would
    // miss them.
    if (auto saved = write_atomic(m_data_dir / "settings.json", serialize_settings(copy)); !saved) {
        os::log_ignored("saving the settings", saved.error());
    }
}

fs::path Store::library_dir() const {
    std::lock_guard lock(m_settings_lock);
    return fs::path(m_settings.library_dir);
}

bool Store::close_to_tray() const {
    std::lock_guard lock(m_settings_lock);
    return m_settings.close_to_tray;
}

InstalledMap Store::installed() const {
    std::lock_guard lock(m_installed_lock);
    return m_installed;
}

std::optional<Installed> Store::installed_get(const std::string& slug) const {
    std::lock_guard lock(m_installed_lock);
    auto it = m_installed.find(slug);
    if (it == m_installed.end()) return std::nullopt;
    return it->second;
}

void Store::installed_put(const Installed& record) {
    std::lock_guard lock(m_installed_lock);
    m_installed[record.slug] = record;
}

bool Store::installed_remove(const std::string& slug) {
    std::lock_guard lock(m_installed_lock);
    return m_installed.erase(slug) > 0;
}

bool Store::installed_update(const std::string& slug, const std::function<void(Installed&)>& f) {
    std::lock_guard lock(m_installed_lock);
    auto it = m_installed.find(slug);
    if (it == m_installed.end()) return false;
    f(it->second);
    return true;
}

void Store::installed_with(const std::function<void(InstalledMap&)>& f) {
    std::lock_guard lock(m_installed_lock);
    f(m_installed);
}

void Store::save_installed() const {
    if (!writes()) return;
    const InstalledMap copy = installed();
    if (!keep_unreadable(m_installed_kept, m_installed_unreadable, "installed.json")) return;
    // The records stay in memory for this run; only the next start would
    // miss the change.
    const std::string text = serialize_installed(copy);
    // A registry too large to read back would read as lost at the next start.
    if (text.size() > installed_read_limit) {
        os::log_ignored("saving the installed games",
                        "the registry would be " + std::to_string(text.size()) + " bytes, more than can be read back");
        return;
    }
    if (auto saved = write_atomic(m_data_dir / "installed.json", text); !saved) {
        os::log_ignored("saving the installed games", saved.error());
    }
}

bool Store::keep_unreadable(std::once_flag& kept, bool unreadable, const char* name) const {
    std::atomic<bool>& stuck = std::string_view(name) == "settings.json" ? m_settings_stuck : m_installed_stuck;
    // Every save waits here until the first has moved the file aside, so
    // none can write the new file before it and have it moved instead.
    std::call_once(kept, [&] {
        if (!unreadable) return;
        const fs::path path = m_data_dir / name;
        // A rename keeps the bytes as they were. The usual name replaces an
        // older copy; where it cannot be used (a folder stands there), a
        // free numbered one is taken. The damaged file is never saved over
        // before it is kept.
        const std::string base = std::string(name) + ".unreadable";
        for (int n = 0; n < 10; ++n) {
            const fs::path aside = m_data_dir / (n == 0 ? base : base + "." + std::to_string(n));
            const int flags = n == 0 ? 0 : RENAME_NOREPLACE;
            if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), flags) == 0) {
                os::log_ignored(std::string(name) + " could not be read",
                                "kept as " + aside.string() + ", saving anew");
                return;
            }
            if (errno == ENOENT) return;
        }
        stuck = true;
        os::log_ignored(std::string("keeping the unreadable ") + name,
                        std::string("no free name to keep it under; it is not saved over"));
    });
    return !stuck;
}

std::optional<std::string> Store::token() const {
    std::lock_guard lock(m_token_lock);
    return m_token;
}

void Store::set_token(const std::optional<std::string>& token) {
    std::lock_guard change(m_token_change_lock);
    if (writes()) {
        if (token) {
            save_token_file(m_data_dir, *token);
        } else {
            remove_token_file(m_data_dir);
        }
    }
    std::lock_guard lock(m_token_lock);
    m_token = token;
}

}  // namespace quilmor::store
