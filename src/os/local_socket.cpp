/*
 * Derives a per-user, per-data-folder place for a Unix socket and carries newline-ended text over
 * it. instance_folder and instance_name supply the parts of the path, private_folder vets the
 * folder, and listen_local and connect_local both go through fill_address. On a connection,
 * send_all writes while LineReader gathers received bytes in m_buffer until a newline completes a
 * line. Bytes after that newline stay buffered for the next call, so a reader belongs to one
 * connection.
 */
#include "os/local_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "os/config.hpp"
#include "os/env.hpp"

namespace quilmor::os {

namespace fs = std::filesystem;

namespace {

bool fill_address(const fs::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    // sun_path is a fixed array (108 bytes on Linux), and >= keeps one zero byte from the memset
    // as terminator, so 107 bytes fit. A longer path is refused, since a cut one would name
    // another socket.
    if (p.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, p.c_str(), p.size());
    return true;
}

}  // namespace

fs::path instance_folder() {
    // A relative value is ignored, as it would name a different folder for each working directory.
    if (auto runtime = env_text("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && (*runtime)[0] == '/') {
        return fs::path(*runtime) / std::string(config::app_id);
    }
    // /tmp is shared between users, so the user id keeps their folders apart.
    return fs::path("/tmp") / (std::string(config::app_id) + "-" + std::to_string(::getuid()));
}

bool private_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat, not stat: a link planted at this name must be judged as a link, which then fails
    // S_ISDIR. An existing folder gets the same checks as a new one.
    if (::lstat(folder.c_str(), &st) != 0) return false;
    // Any group or other bit refuses the folder: 0750 & 0077 leaves 0050. The mode is not repaired
    // here.
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

std::string instance_name(const fs::path& data_dir) {
    // FNV-1a over the folder's absolute, normalised name: stable across
    // programs and builds, which is all a name needs to be here (the folder
    // holding it is private). A trailing separator names the same folder.
    std::error_code ec;
    fs::path absolute = fs::absolute(data_dir, ec);
    if (ec) absolute = data_dir;
    // Normalising is purely textual: "/a/./b" and "/a/b" agree, but a symbolic link and its target
    // give different names.
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    uint64_t hash = 14695981039346656037ULL;
    // unsigned char matters: a signed char would sign-extend bytes from 0x80 up and change the
    // hash. The multiplication wraps modulo 2^64 as intended.
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    // Sixteen zero-padded digits and the terminator, so the name is always 25 characters long.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("instance-") + hex;
}

UniqueFd connect_local(const fs::path& path) {
    sockaddr_un addr{};
    if (!fill_address(path, addr)) return {};
    UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!fd) return {};
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
}

UniqueFd listen_local(const fs::path& path) {
    sockaddr_un addr{};
    if (!fill_address(path, addr)) return {};
    ::unlink(path.c_str());
    // Non-blocking, so accept returns at once when no connection is waiting.
    UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 16) != 0) {
        return {};
    }
    return fd;
}

std::optional<uid_t> peer_uid(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) return std::nullopt;
    return cred.uid;
}

bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // send may take only part of the text; the loop drops what was taken and offers the rest.
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool LineReader::take_line(std::string& line) {
    const auto end = m_buffer.find('\n');
    // The limit excludes the newline: with a limit of 10, ten characters and '\n' pass and eleven
    // do not. over_limit uses the same bound, so a first line is never both taken and too long.
    if (end == std::string::npos || end > m_max_line) return false;
    line.assign(m_buffer, 0, end);
    m_buffer.erase(0, end + 1);
    return true;
}

bool LineReader::over_limit() const {
    const auto end = m_buffer.find('\n');
    return end == std::string::npos ? m_buffer.size() > m_max_line : end > m_max_line;
}

// A false result can still leave whole lines in the buffer that arrived before the close, so
// take_line is worth calling either way.
bool LineReader::fill_now(int fd) {
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            m_buffer.append(chunk, static_cast<size_t>(n));
            // Enough to know the line is too long; the rest is not read.
            if (over_limit()) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

LineReader::Got LineReader::next(int fd, std::string& line, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (take_line(line)) return Got::Line;
        if (over_limit()) return Got::TooLong;
        int timeout = -1;
        if (wait.count() >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The time left is worked out anew on each turn, so a peer sending single bytes cannot
            // stretch the wait. With a wait of 0, only lines already buffered are returned.
            if (left.count() <= 0) return Got::TimedOut;
            timeout = static_cast<int>(left.count());
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Got::Failed;
        if (ready == 0) return Got::TimedOut;
        char chunk[8192];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Got::Failed;
        if (n == 0) return Got::Closed;
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace quilmor::os
