// The command bridge's rules, apart from any web engine: what a call from a
// document looks like, how it is checked and handed to the dispatcher, and the
// texts that travel back. The window code feeds it the raw message and the
// view's address, and delivers what it returns.
//
// The document and the relay exchange JSON text, never objects (see the relay
// script below): parsing text here is far cheaper than walking a JavaScript
// object graph from native code.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "lib/dispatcher.hpp"
#include "os/result.hpp"

namespace quilmor::bridge {

// Everything the shell serves and trusts lives under this one origin.
inline constexpr std::string_view app_origin = "quilmor://app";
inline constexpr std::string_view app_prefix = "quilmor://app/";
// The script world that holds the relay and the message handler. The page's
// own world cannot see into it, and neither can any frame.
inline constexpr const char* script_world = "quilmor";
inline constexpr const char* handler_name = "quilmor";
// A call larger than this is refused without being parsed.
inline constexpr std::size_t max_call_bytes = std::size_t{16} << 20;

bool is_app_uri(std::string_view uri);

// One call as the document sent it: {"id": number, "cmd": string, "args": object}.
struct Call {
    std::string id_json;  // the id exactly as it will be echoed back
    std::string command;
    std::string args_json;  // the argument object's own text, untouched
};

// Checks the shape of a call. The argument object is passed on as its own
// text rather than re-serialised, so that the dispatcher still sees a key
// given twice (the settings record refuses those).
Result<Call> parse_call(std::string_view payload);

// The texts the relay hands to the document as the detail of 'quilmor:reply'.
std::string reply_ok_json(std::string_view id_json, std::string_view result_json);
std::string reply_error_json(std::string_view id_json, std::string_view message);

// What the native side answers a message with. A message whose id cannot be
// read is answered with an error message alone; the relay then fills in what
// id it can find, so that even a malformed call settles.
struct Answer {
    bool has_id;
    std::string text;  // the reply JSON when has_id, else the error message
};

// Checks one message from a window and dispatches it. `answer` is called
// exactly once: synchronously for refusals and synchronous commands, later
// and on a worker thread for asynchronous ones.
// The dispatcher hands `window` to the command as its call context.
void handle_call(const lib::Dispatcher& dispatcher, std::string_view window, std::string_view view_uri,
                 std::string_view payload, std::function<void(Answer)> answer);

// Sent to a player window's page alone when the window is to close: the page
// reports the time played, then calls window_close.
inline constexpr std::string_view close_requested_event = "close-requested";

// The script that delivers an event to a document: it calls the relay's
// function inside the bridge world with the event's JSON text.
std::string event_script(std::string_view event, std::string_view payload_json);

// The relay: injected into the top frame of our own documents only, in the
// bridge world. It forwards 'quilmor:invoke' events to the message handler
// and turns the handler's answers and the native side's events into
// 'quilmor:reply' and 'quilmor:event' events on the window.
const char* relay_script();

// Answers given ahead of the calls (a JSON object, command name → answer),
// for the bridge world of one document's load. The document takes them once,
// synchronously: it dispatches 'quilmor:ask-first-answers' on the window and
// the script answers with a 'quilmor:first-answers' event whose detail is the
// object's text; every later ask gets nothing.
std::string first_answers_script(std::string_view answers_json);

}  // namespace quilmor::bridge
