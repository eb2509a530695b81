#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "os/config.hpp"
#include "os/env.hpp"
#include "os/log.hpp"
#include "os/sys_error.hpp"

namespace quilmor::shell {

namespace fs = std::filesystem;

namespace {

constexpr char show_request[] = "show\n";
constexpr char show_answer[] = "ok\n";

// A folder we may trust: ours, a real folder (not a link), closed to others.
bool private_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

bool fill_address(const fs::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, p.c_str(), p.size());
    return true;
}

void set_timeouts(int fd, int ms) {
    timeval tv{ms / 1000, static_cast<suseconds_t>(ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

fs::path InstanceSocket::default_folder() {
    if (auto runtime = os::env_text("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && (*runtime)[0] == '/') {
        return fs::path(*runtime) / std::string(config::app_id);
    }
    return fs::path("/tmp") / (std::string(config::app_id) + "-" + std::to_string(::getuid()));
}

InstanceSocket::Claim InstanceSocket::claim() {
    if (!private_folder(m_folder)) return Claim::Unavailable;
    const fs::path lock_path = m_folder / "instance.lock";
    m_lock_fd.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!m_lock_fd) return Claim::Unavailable;
    if (::flock(m_lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
        m_lock_fd.reset();
        return Claim::Taken;
    }
    // Whoever held the lock before us is gone; its socket file is stale.
    sockaddr_un addr{};
    if (!fill_address(socket_path(), addr)) return Claim::Unavailable;
    ::unlink(socket_path().c_str());
    m_listen_fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!m_listen_fd || ::bind(m_listen_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen_fd.get(), 8) != 0) {
        release();
        return Claim::Unavailable;
    }
    return Claim::First;
}

bool InstanceSocket::hand_over(std::chrono::milliseconds patience) const {
    sockaddr_un addr{};
    if (!fill_address(socket_path(), addr)) return false;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        const os::UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        if (!fd) return false;
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            set_timeouts(fd.get(), 5000);
            if (::write(fd.get(), show_request, sizeof show_request - 1) !=
                static_cast<ssize_t>(sizeof show_request - 1)) {
                return false;
            }
            char buf[8] = {};
            const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
            return n > 0 && std::string_view(buf, static_cast<size_t>(n)) == show_answer;
        }
        // The holder took the lock but may not be listening yet.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void InstanceSocket::serve(std::function<void()> on_show) {
    if (!m_listen_fd) return;
    m_on_show = std::move(on_show);
    m_watch = g_unix_fd_add(
        m_listen_fd.get(), G_IO_IN,
        [](int fd, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<InstanceSocket*>(data);
            const os::UniqueFd client{::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)};
            if (!client) return G_SOURCE_CONTINUE;
            // Only our own user can reach the folder; still, never let a
            // silent client hold up the main loop for long.
            set_timeouts(client.get(), 500);
            char buf[16] = {};
            const ssize_t n = ::read(client.get(), buf, sizeof buf - 1);
            if (n > 0 && std::string_view(buf, static_cast<size_t>(n)) == show_request) {
                if (self->m_on_show) self->m_on_show();
                // The window is shown either way; the new start then only
                // waits for its answer in vain and ends as it would anyway.
                if (::write(client.get(), show_answer, sizeof show_answer - 1) < 0) {
                    os::log_ignored("cannot confirm a second start's handover", os::describe_errno(errno));
                }
            }
            return G_SOURCE_CONTINUE;
        },
        this);
}

void InstanceSocket::release() {
    if (m_watch != 0) {
        g_source_remove(m_watch);
        m_watch = 0;
    }
    if (m_listen_fd) {
        m_listen_fd.reset();
        ::unlink(socket_path().c_str());
    }
    m_lock_fd.reset();
}

}  // namespace quilmor::shell
