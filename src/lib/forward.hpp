// What travels over the launcher's instance socket: a second start asks the
// launcher to show itself or to open a link; the command line asks it to run
// commands as its window would and listens to its events. One JSON object
// per line each way; a request is at most max_request_bytes long and is
// parsed strictly, so a malformed one is answered with an error and changes
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "os/result.hpp"

namespace quilmor::lib::forward {

// Longer than any command's arguments the command line sends (a settings
// record is a few hundred bytes); short enough that a stray client cannot
// make the launcher hold much.
inline constexpr std::size_t max_request_bytes = 64 * 1024;
// An answer line may carry a large result (the installed list of a big
// library, a store page).
inline constexpr std::size_t max_answer_bytes = 64 * 1024 * 1024;

struct Show {};
struct OpenLink {
    std::string url;
};
// Subscribes the connection to the launcher's events; the launcher answers
// "ok" at once, which is also how a client learns that it is alive.
struct Hello {};
struct Call {
    uint64_t id = 0;
    std::string window;
    std::string command;
    // The arguments as the caller wrote them: the dispatcher checks them as
    // it checks a window's.
    std::string args_json;
};
using Request = std::variant<Show, OpenLink, Hello, Call>;

// Parses one request line (without its '\n'); the error is the text the
// error answer carries.
Result<Request> parse_request(std::string_view line);
std::string request_line(const Request& request);

// Answers, each a whole line with its '\n'.
std::string ok_line();
std::string error_line(std::string_view message);
std::string event_line(std::string_view name, std::string_view payload_json);
std::string reply_line(uint64_t id, bool ok, std::string_view text);
// Sent now and then while a client is connected, so that the client can tell
// a launcher that is busy from one that hangs.
std::string alive_line();

struct Ok {};
struct Alive {};
struct Failure {
    std::string message;
};
struct Event {
    std::string name;
    std::string payload_json;
};
struct Reply {
    uint64_t id = 0;
    bool ok = false;
    std::string text;
};
using Answer = std::variant<Ok, Alive, Failure, Event, Reply>;
// Parses one answer line; none when it is not one.
std::optional<Answer> parse_answer(std::string_view line);

}  // namespace quilmor::lib::forward
