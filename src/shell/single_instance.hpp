// The second-start handover. The first process holds a lock and listens on a
// Unix socket in the user's runtime folder; a later start connects there, asks
// it to show its window, and leaves, before it initialises GTK or asks the
// session bus (either can wait long for a bus that is missing or stuck, and
// without a bus GLib silently lets every process be the first).
// GtkApplication's well-known name remains the way in when the socket's folder
// cannot be used.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "os/unique_fd.hpp"

namespace quilmor::shell {

class InstanceSocket {
  public:
    // $XDG_RUNTIME_DIR/com.quilmor.app, else /tmp/com.quilmor.app-UID; the
    // folder is made private to the user, and one that is not is refused.
    static std::filesystem::path default_folder();

    explicit InstanceSocket(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    ~InstanceSocket() { release(); }
    InstanceSocket(const InstanceSocket&) = delete;
    InstanceSocket& operator=(const InstanceSocket&) = delete;

    enum class Claim {
        First,        // this process holds the lock and listens
        Taken,        // another process holds it
        Unavailable,  // the folder cannot be used: run without the handover
    };
    Claim claim();

    // Asks the holder to show its main window; true when it confirmed.
    // Retries while the holder is still starting up, for at most `patience`.
    bool hand_over(std::chrono::milliseconds patience) const;

    // Calls on_show on the main loop for every start that hands over.
    void serve(std::function<void()> on_show);

    // Stops listening and lets a new process claim the folder.
    void release();

  private:
    std::filesystem::path socket_path() const { return m_folder / "instance.sock"; }

    std::filesystem::path m_folder;
    os::UniqueFd m_lock_fd;
    os::UniqueFd m_listen_fd;
    unsigned m_watch = 0;
    std::function<void()> m_on_show;
};

}  // namespace quilmor::shell
