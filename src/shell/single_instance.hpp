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
// Threads: the socket is served on a thread of its own, so that a request is
// read and answered while the main thread paints (a window that animates
// spends most of its main loop waiting on the display server). Whatever
// touches the window still runs on the main loop: show and link requests,
// and every call that needs it. The answer to "hello" and the "alive" ticks
// come from the main loop too, since they vouch for the launcher, not for
// this thread. Call the methods on the main thread, except broadcast() and
// the replies handed to the call handler, which may be used from any thread.
#pragma once

#include <glib-unix.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
        // On the main loop.
        std::function<void()> show;
        std::function<void(const std::string& url)> open_link;
        // Runs a command line's call, on the main loop unless `off_main_loop`
        // says it need not; `reply` may be called from any thread.
        std::function<void(const lib::forward::Call& call, lib::Reply reply)> call;
        // Whether `call` may run at once on the socket's thread (unset: no
        // call may), where it never waits for the window's painting.
        std::function<bool(const lib::forward::Call& call)> off_main_loop;
    };
    // Answers requests from now on, until release().
    void serve(Handlers handlers);

    // Sends an event to every connected command line that asked for events.
    void broadcast(std::string_view event, const std::string& payload_json);

    // Stops listening, drops the clients and lets a new process claim the folder.
    void release();

    struct Client;

  private:
    std::filesystem::path socket_path() const { return m_folder / (m_name + ".sock"); }
    // Watches `fd` on the socket's thread; the id is the source's in m_context.
    unsigned watch(int fd, GIOCondition condition, GUnixFDSourceFunc callback, gpointer data, GDestroyNotify destroy);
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
    // The socket's thread and the main context it runs; set while serving.
    GMainContext* m_context = nullptr;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    unsigned m_accept_watch = 0;
    unsigned m_alive_timer = 0;
    Handlers m_handlers;
    std::mutex m_clients_lock;
    std::vector<std::shared_ptr<Client>> m_clients;
};

}  // namespace quilmor::shell
