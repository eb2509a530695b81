#include "store/store.hpp"

#include <system_error>

#include "os/files.hpp"
#include "os/log.hpp"
#include "store/atomic_write.hpp"
#include "store/token.hpp"

namespace quilmor::store {

namespace fs = std::filesystem;

std::unique_ptr<Store> Store::load(const fs::path& data_dir, const fs::path& default_library_dir) {
    std::unique_ptr<Store> store(new Store(data_dir));
    std::error_code ec;
    fs::create_directories(data_dir / "cache", ec);

    Settings settings;
    if (auto text = os::read_file(data_dir / "settings.json")) {
        if (auto parsed = parse_settings_file(*text)) settings = *parsed;
    }
    // Only the exactly empty value means "not chosen"; whitespace is kept as the user wrote it.
    if (settings.library_dir.empty()) settings.library_dir = to_lossy_utf8(default_library_dir.string());
    store->m_settings = std::move(settings);

    if (auto text = os::read_file(data_dir / "installed.json")) {
        if (auto parsed = parse_installed_file(*text)) store->m_installed = std::move(*parsed);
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
    const Settings copy = settings();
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
    const InstalledMap copy = installed();
    // The records stay in memory for this run; only the next start would
    // miss the change.
    if (auto saved = write_atomic(m_data_dir / "installed.json", serialize_installed(copy)); !saved) {
        os::log_ignored("saving the installed games", saved.error());
    }
}

std::optional<std::string> Store::token() const {
    std::lock_guard lock(m_token_lock);
    return m_token;
}

void Store::set_token(const std::optional<std::string>& token) {
    std::lock_guard change(m_token_change_lock);
    if (token) {
        save_token_file(m_data_dir, *token);
    } else {
        remove_token_file(m_data_dir);
    }
    std::lock_guard lock(m_token_lock);
    m_token = token;
}

}  // namespace quilmor::store
