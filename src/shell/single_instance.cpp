#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "os/local_socket.hpp"
#include "os/log.hpp"

namespace quilmor::shell {

namespace fs = std::filesystem;
namespace fwd = lib::forward;

namespace {

void set_timeouts(int fd, int ms) {
    timeval tv{ms / 1000, static_cast<suseconds_t>(ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A client that stops reading (a command line suspended with Ctrl+Z) holds
// up whoever writes to it for at most this long, then is dropped.
constexpr int send_timeout_ms = 2000;
constexpr unsigned alive_period_ms = 500;

// Runs fn on the main loop, ahead of the window's own work: a command line
// waits for every answer, and a request is answered in moments.
void on_main_loop(std::function<void()> fn) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

struct InstanceSocket::Client {
    explicit Client(os::UniqueFd socket) : fd(std::move(socket)) {}

    // Whole lines only, one writer at a time: replies and events come from
    // worker threads as well as the main loop.
    void send(std::string_view line) {
        std::lock_guard guard(send_lock);
        if (gone.load()) return;
        if (!os::send_all(fd.get(), line)) gone = true;
    }

    os::UniqueFd fd;
    os::LineReader reader{fwd::max_request_bytes};
    std::mutex send_lock;
    std::atomic<bool> gone{false};
    std::atomic<bool> wants_events{false};
    // Its watch on the socket's thread.
    unsigned watch = 0;
};

namespace {

// What a client's main-loop watch holds: the socket's owner and the client,
// which the watch keeps alive until it is removed.
struct Watch {
    InstanceSocket* owner;
    std::shared_ptr<InstanceSocket::Client> client;
};

}  // namespace

InstanceSocket::~InstanceSocket() { release(); }

InstanceSocket::Claim InstanceSocket::claim() {
    if (!os::private_folder(m_folder)) return Claim::Unavailable;
    const fs::path lock_path = m_folder / (m_name + ".lock");
    m_lock_fd.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!m_lock_fd) return Claim::Unavailable;
    if (::flock(m_lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
        m_lock_fd.reset();
        return Claim::Taken;
    }
    // Whoever held the lock before us is gone; its socket file is stale.
    m_listen_fd = os::listen_local(socket_path());
    if (!m_listen_fd) {
        release();
        return Claim::Unavailable;
    }
    return Claim::First;
}

std::optional<std::string> InstanceSocket::hand_over(const fwd::Request& request,
                                                     std::chrono::milliseconds patience) const {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        const os::UniqueFd fd = os::connect_local(socket_path());
        if (fd) {
            set_timeouts(fd.get(), send_timeout_ms);
            if (!os::send_all(fd.get(), fwd::request_line(request)))
                return "the running launcher closed the connection";
            os::LineReader reader(fwd::max_answer_bytes);
            std::string line;
            // Showing a window takes the holder a moment; a holder that
            // takes longer than this is stuck.
            const auto got = reader.next(fd.get(), line, std::chrono::seconds(5));
            if (got != os::LineReader::Got::Line) return "the running launcher did not answer";
            const auto answer = fwd::parse_answer(line);
            if (answer && std::holds_alternative<fwd::Ok>(*answer)) return std::nullopt;
            if (answer && std::holds_alternative<fwd::Failure>(*answer)) return std::get<fwd::Failure>(*answer).message;
            return "the running launcher gave an answer this version does not understand";
        }
        // The holder took the lock but may not be listening yet.
        if (std::chrono::steady_clock::now() >= deadline) return "the running launcher is not listening";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

unsigned InstanceSocket::watch(int fd, GIOCondition condition, GUnixFDSourceFunc callback, gpointer data,
                               GDestroyNotify destroy) {
    GSource* source = g_unix_fd_source_new(fd, condition);
    // A unix fd source calls back with the fd and the condition, as g_unix_fd_add() has it do.
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(callback), data, destroy);
    const unsigned id = g_source_attach(source, m_context);
    g_source_unref(source);
    return id;
}

void InstanceSocket::serve(Handlers handlers) {
    if (!m_listen_fd || m_context != nullptr) return;
    m_handlers = std::move(handlers);
    m_context = g_main_context_new();
    m_stopping = false;
    m_accept_watch = watch(
        m_listen_fd.get(), G_IO_IN,
        [](int, GIOCondition, gpointer data) -> gboolean {
            static_cast<InstanceSocket*>(data)->accept_one();
            return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "instance socket");
        g_main_context_push_thread_default(m_context);
        // Not a GMainLoop: a quit before its run would be lost, and release()
        // may come at once. A wakeup before the iteration is not lost.
        while (!m_stopping.load()) g_main_context_iteration(m_context, TRUE);
        g_main_context_pop_thread_default(m_context);
    });
    m_alive_timer = g_timeout_add(
        alive_period_ms,
        [](gpointer data) -> gboolean {
            static_cast<InstanceSocket*>(data)->send_alive();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void InstanceSocket::accept_one() {
    os::UniqueFd fd{::accept4(m_listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC)};
    if (!fd) return;
    set_timeouts(fd.get(), send_timeout_ms);
    // The folder is closed to other users, but a socket can be handed on:
    // only a process of our own user may ask anything of the launcher.
    if (!os::peer_allowed(os::peer_uid(fd.get()), ::getuid())) {
        (void)os::send_all(fd.get(), fwd::error_line("Refused: this launcher belongs to another user"));
        return;
    }
    auto client = std::make_shared<Client>(std::move(fd));
    {
        std::lock_guard guard(m_clients_lock);
        m_clients.push_back(client);
    }
    client->watch = watch(
        client->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](int, GIOCondition, gpointer data) -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            const auto& c = watch->client;
            const bool open = c->reader.fill_now(c->fd.get());
            std::string line;
            while (!c->gone.load() && c->reader.take_line(line)) watch->owner->handle(c, line);
            if (c->reader.over_limit()) {
                c->send(fwd::error_line("Malformed request: too long"));
                c->gone = true;
            }
            if (!open || c->gone.load()) {
                c->watch = 0;
                watch->owner->drop(c);
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        new Watch{this, client}, [](gpointer data) { delete static_cast<Watch*>(data); });
}

void InstanceSocket::handle(const std::shared_ptr<Client>& client, const std::string& line) {
    auto request = fwd::parse_request(line);
    if (!request) {
        client->send(fwd::error_line(request.error()));
        return;
    }
    // The closures sent to the main loop hold what they use, not this socket,
    // which may be gone by the time they run.
    std::visit(
        [&](auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, fwd::Show>) {
                on_main_loop([show = m_handlers.show, client] {
                    if (show) show();
                    client->send(fwd::ok_line());
                });
            } else if constexpr (std::is_same_v<T, fwd::OpenLink>) {
                on_main_loop([open_link = m_handlers.open_link, client, url = std::move(r.url)] {
                    if (open_link) open_link(url);
                    client->send(fwd::ok_line());
                });
            } else if constexpr (std::is_same_v<T, fwd::Hello>) {
                // Events from now on, before any call it sends next starts a task;
                // the answer once the main loop turns.
                client->wants_events = true;
                on_main_loop([client] { client->send(fwd::ok_line()); });
            } else {
                const uint64_t id = r.id;
                auto reply = [client, id](bool ok, std::string text) { client->send(fwd::reply_line(id, ok, text)); };
                if (!m_handlers.call) {
                    reply(false, "The launcher does not take commands");
                } else if (m_handlers.off_main_loop && m_handlers.off_main_loop(r)) {
                    m_handlers.call(r, std::move(reply));
                } else {
                    on_main_loop([call = m_handlers.call, r = std::move(r), reply = std::move(reply)]() mutable {
                        call(r, std::move(reply));
                    });
                }
            }
        },
        *request);
}

void InstanceSocket::drop(const std::shared_ptr<Client>& client) {
    client->gone = true;
    std::lock_guard guard(m_clients_lock);
    std::erase(m_clients, client);
}

std::vector<std::shared_ptr<InstanceSocket::Client>> InstanceSocket::listeners() {
    std::vector<std::shared_ptr<Client>> out;
    std::lock_guard guard(m_clients_lock);
    for (const auto& c : m_clients) {
        if (c->wants_events.load()) out.push_back(c);
    }
    return out;
}

void InstanceSocket::broadcast(std::string_view event, const std::string& payload_json) {
    const auto to = listeners();
    if (to.empty()) return;
    const std::string line = fwd::event_line(event, payload_json);
    for (const auto& c : to) c->send(line);
}

void InstanceSocket::send_alive() {
    for (const auto& c : listeners()) c->send(fwd::alive_line());
}

void InstanceSocket::release() {
    if (m_thread.joinable()) {
        m_stopping = true;
        g_main_context_wakeup(m_context);
        m_thread.join();
    }
    if (m_alive_timer != 0) {
        g_source_remove(m_alive_timer);
        m_alive_timer = 0;
    }
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard guard(m_clients_lock);
        clients.swap(m_clients);
    }
    // The socket's thread has stopped: its sources go here, and nothing runs them meanwhile.
    const auto destroy = [this](unsigned& id) {
        if (id == 0) return;
        if (GSource* source = g_main_context_find_source_by_id(m_context, id)) g_source_destroy(source);
        id = 0;
    };
    for (const auto& c : clients) {
        c->gone = true;
        destroy(c->watch);
    }
    if (m_context != nullptr) {
        destroy(m_accept_watch);
        g_main_context_unref(m_context);
        m_context = nullptr;
    }
    if (m_listen_fd) {
        m_listen_fd.reset();
        ::unlink(socket_path().c_str());
    }
    m_lock_fd.reset();
}

}  // namespace quilmor::shell
