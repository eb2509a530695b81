// The second-start handover and the command line's way into the running
// launcher. The first launcher of a data folder holds a lock and listens on a
// Unix socket in the user's private runtime folder, both named after the data
// folder (os::instance_name), so that launchers of different data folders
// never reach each other. A later start connects there and asks it to show
// its window or to open a link, before it initialises GTK or asks the
// session bus (either can wait long for a bus that is missing or stuck, and
// without a bus GLib silently lets every process be the first). quilmor-cli
// connects there to run commands through the launcher (lib/forward.hpp).
// GtkApplication's well-known name remains the way in when the socket's
// folder cannot be used.
//
// Threads: everything runs on the main thread, except broadcast() and the
// replies handed to the call handler, which may be used from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/dispatcher.hpp"
#include "lib/forward.hpp"
#include "os/unique_fd.hpp"

namespace quilmor::shell {

class InstanceSocket {
  public:
    // `name` is os::instance_name() of the data folder.
    InstanceSocket(std::filesystem::path folder, std::string name)
        : m_folder(std::move(folder)), m_name(std::move(name)) {}
    ~InstanceSocket();
    InstanceSocket(const InstanceSocket&) = delete;
    InstanceSocket& operator=(const InstanceSocket&) = delete;

    enum class Claim {
        First,        // this process holds the lock and listens
        Taken,        // another process holds it
        Unavailable,  // the folder cannot be used: run without the handover
    };
    Claim claim();

    // Sends a show or link request to the holder; none when it confirmed,
    // otherwise why not. Retries while the holder is still starting up, for
    // at most `patience`.
    std::optional<std::string> hand_over(const lib::forward::Request& request,
                                         std::chrono::milliseconds patience) const;

    struct Handlers {
        std::function<void()> show;
        std::function<void(const std::string& url)> open_link;
        // Runs a command line's call; `reply` may be called from any thread.
        std::function<void(const lib::forward::Call& call, lib::Reply reply)> call;
    };
    // Answers requests on the main loop from now on.
    void serve(Handlers handlers);

    // Sends an event to every connected command line that asked for events.
    void broadcast(std::string_view event, const std::string& payload_json);

    // Stops listening, drops the clients and lets a new process claim the folder.
    void release();

    struct Client;

  private:
    std::filesystem::path socket_path() const { return m_folder / (m_name + ".sock"); }
    void accept_one();
    void handle(const std::shared_ptr<Client>& client, const std::string& line);
    void drop(const std::shared_ptr<Client>& client);
    void send_alive();
    // The clients that asked for events, copied out of the lock.
    std::vector<std::shared_ptr<Client>> listeners();

    std::filesystem::path m_folder;
    std::string m_name;
    os::UniqueFd m_lock_fd;
    os::UniqueFd m_listen_fd;
    unsigned m_watch = 0;
    unsigned m_alive_timer = 0;
    Handlers m_handlers;
    std::mutex m_clients_lock;
    std::vector<std::shared_ptr<Client>> m_clients;
};

}  // namespace quilmor::shell
