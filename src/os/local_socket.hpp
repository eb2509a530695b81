// The launcher's private Unix socket, shared by the launcher (which listens)
// and by a second start or the command line (which connect): where it lives,
// who may use it, and bounded reads and writes of one line at a time.
//
// Every function here may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/unique_fd.hpp"

namespace quilmor::os {

// $XDG_RUNTIME_DIR/com.quilmor.app, else /tmp/com.quilmor.app-UID.
std::filesystem::path instance_folder();

// Makes `folder` if needed and says whether it can be trusted: ours, a real
// folder (not a link), closed to every other user.
bool private_folder(const std::filesystem::path& folder);

// The name (without extension) of the socket and lock of the launcher that
// owns `data_dir`: one launcher per data folder, so that a launcher started
// for tests and a user's own launcher never reach each other.
std::string instance_name(const std::filesystem::path& data_dir);

// Connects to the socket at `path`; none when nothing listens there.
UniqueFd connect_local(const std::filesystem::path& path);

// Binds and listens at `path` (a stale file there is replaced); none on failure.
UniqueFd listen_local(const std::filesystem::path& path);

// The user id of the process at the other end of a connected Unix socket, as
// the kernel recorded it when the connection was made.
std::optional<uid_t> peer_uid(int fd);

// Whether a peer may talk to the launcher: only the launcher's own user.
inline bool peer_allowed(std::optional<uid_t> peer, uid_t self) { return peer.has_value() && *peer == self; }

// Writes all of `text`, without SIGPIPE; false when the peer is gone or a
// write waited longer than the socket's send timeout.
bool send_all(int fd, std::string_view text);

// Reads a socket line by line, refusing lines longer than a limit.
class LineReader {
  public:
    explicit LineReader(std::size_t max_line) : m_max_line(max_line) {}

    enum class Got {
        Line,      // `line` holds the next line, without its '\n'
        Closed,    // the peer closed the connection (a partial line is dropped)
        TooLong,   // a line went past the limit: the connection is not to be trusted further
        TimedOut,  // nothing arrived within the wait
        Failed,    // a read error
    };
    // Waits up to `wait` for a whole line (a negative wait: for ever).
    Got next(int fd, std::string& line, std::chrono::milliseconds wait);
    // Takes a whole line already read, without reading more.
    bool take_line(std::string& line);
    // Appends what a non-blocking read finds now; false when the peer closed
    // or the read failed.
    bool fill_now(int fd);
    bool over_limit() const;

  private:
    std::size_t m_max_line;
    std::string m_buffer;
};

}  // namespace quilmor::os
