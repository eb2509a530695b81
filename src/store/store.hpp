// Store: the launcher's persistent state for the life of the process, namely
// the data folder, the settings, the installed registry and the token. Each
// field has its own lock, held only to copy or replace; every file write
// happens after the lock is released. Safe to call from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "os/files.hpp"
#include "store/installed.hpp"
#include "store/settings.hpp"

namespace quilmor::store {

class Store {
  public:
    // ReadOnly is for a process that reads beside the one writer of the data
    // folder (quilmor-cli while the launcher runs): it creates, saves and
    // deletes nothing there, so it cannot undo the writer's changes. Changes
    // it makes stay in its memory.
    enum class Access { ReadWrite, ReadOnly };

    // Builds the store at start-up: creates "cache" (and the data folder),
    // loads settings, registry and token. Never fails.
    static std::unique_ptr<Store> load(const std::filesystem::path& data_dir,
                                       const std::filesystem::path& default_library_dir,
                                       Access access = Access::ReadWrite);

    const std::filesystem::path& data_dir() const { return m_data_dir; }
    // Whether anything may be written into the data folder (the offline cache included).
    bool writes() const { return m_access == Access::ReadWrite; }
    std::filesystem::path cache_dir() const { return m_data_dir / "cache"; }

    // Settings: copy out, replace whole.
    Settings settings() const;
    void replace_settings(const Settings& s);
    // Persists the current settings; errors are ignored.
    void save_settings() const;
    std::filesystem::path library_dir() const;
    bool close_to_tray() const;

    // Registry access, each under the installed lock only for the in-memory step.
    InstalledMap installed() const;
    std::optional<Installed> installed_get(const std::string& slug) const;
    void installed_put(const Installed& record);
    bool installed_remove(const std::string& slug);
    // Runs f on the record under the lock; false when there is no record.
    // f must only change the record in memory.
    bool installed_update(const std::string& slug, const std::function<void(Installed&)>& f);
    // Runs f on the whole map under the lock (the disk-usage pass measures
    // folders here); f must not take another Store lock.
    void installed_with(const std::function<void(InstalledMap&)>& f);
    void save_installed() const;

    std::optional<std::string> token() const;
    // Writes (sealed) or deletes the file "token", then updates memory.
    void set_token(const std::optional<std::string>& token);

  private:
    Store(std::filesystem::path data_dir, Access access) : m_data_dir(std::move(data_dir)), m_access(access) {}

    // Before the first save over a file that was there but could not be
    // read, moves it to "<name>.unreadable": one bad byte must not cost the
    // user every record in it. Says so once on standard error.
    // False when the file could be kept under no name: it is then never
    // saved over, and its changes stay in memory for this run.
    bool keep_unreadable(std::once_flag& kept, bool unreadable, const char* name) const;

    const std::filesystem::path m_data_dir;
    const Access m_access;
    mutable std::mutex m_settings_lock;
    Settings m_settings;
    // Set at load only; read by the first save.
    bool m_settings_unreadable = false;
    mutable std::once_flag m_settings_kept;
    mutable std::atomic<bool> m_settings_stuck{false};
    mutable std::mutex m_installed_lock;
    InstalledMap m_installed;
    bool m_installed_unreadable = false;
    mutable std::once_flag m_installed_kept;
    mutable std::atomic<bool> m_installed_stuck{false};
    mutable std::mutex m_token_lock;
    // Serialises whole token changes (file, then memory), so two at once
    // cannot leave the file and memory disagreeing. Never taken by readers.
    std::mutex m_token_change_lock;
    std::optional<std::string> m_token;
};

// The window shell reads its own state file under this name.
using os::read_file;

}  // namespace quilmor::store
