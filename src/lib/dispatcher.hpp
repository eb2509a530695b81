// The dispatcher: takes one call (window label, command name, argument JSON
// text) and answers it exactly once, with the result as JSON text or a plain
// error message. Independent of any window toolkit. dispatch() is called on
// the main thread, or on any thread for a command that needs_main_thread()
// says does not need it; replies of asynchronous commands arrive on a worker
// thread, and the caller must marshal them where they need to go.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/commands.hpp"
#include "os/events.hpp"

namespace quilmor::lib {

// ok: text is the result's JSON text. Not ok: text is the message.
using Reply = std::function<void(bool ok, std::string text)>;

class Dispatcher {
  public:
    Dispatcher(const CommandTable& table, os::Executor& executor) : m_table(table), m_executor(executor) {}

    void dispatch(std::string_view window, std::string_view command, std::string_view args_json, Reply reply) const;

    // Whether a call of `command` must be dispatched on the main thread: a
    // synchronous command runs where it is dispatched, and those run one at
    // a time on the main thread. An asynchronous command only starts a task,
    // a command that reads only takes nothing from the others, and a name the
    // table lacks is only refused; these may be dispatched from any thread.
    bool needs_main_thread(std::string_view command) const;

  private:
    const CommandTable& m_table;
    os::Executor& m_executor;
};

// The bridge's own error texts.
std::string not_allowed_text(std::string_view command, std::string_view window);
std::string not_found_text(std::string_view command);
std::string argument_error_text(std::string_view argument, std::string_view command, std::string_view reason);

// Decodes args_json against the command's declared arguments; on failure the
// error is the argument-error text.
Result<Args> decode_args(const Command& command, std::string_view args_json);

}  // namespace quilmor::lib
