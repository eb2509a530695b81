// The bridge's native end in the windows: each window's document gets the
// relay and the message handler, its messages go to the dispatcher
// (bridge::handle_call()) and their answers come back to it, and events go
// out to our documents and to the command lines that follow this launcher.
// Owns the list of connected windows and knows the dispatcher once the
// launcher runs. Main thread, except emit(), which any thread may call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatcher.hpp"
#include "shell/shell_window.hpp"
#include "shell/single_instance.hpp"

namespace quilmor::shell {

class BridgeHost {
  public:
    BridgeHost() = default;
    BridgeHost(const BridgeHost&) = delete;
    BridgeHost& operator=(const BridgeHost&) = delete;

    // Messages are answered from now on; until then, with "still starting".
    void serve(const lib::Dispatcher& dispatcher) { m_dispatcher = &dispatcher; }
    // Every event goes to the command lines connected to `socket` too: one
    // following an install through this launcher prints the same events.
    // Set before any other thread runs.
    void also_send_to(InstanceSocket* socket) { m_command_lines = socket; }

    // Gives a new window's content manager (made here, before its view) the
    // relay and the message handler. The window's document receives events
    // from now on.
    void connect(Window& w);
    // Before the window's record goes: nothing reaches it afterwards.
    void disconnect(Window& w);

    // Gives the window's next document `answers_json` (command name → its
    // answer) ahead of its calls, so that it can draw its first frame without
    // waiting for them. Before the load; only the load that follows may take
    // them: forget_answers_ahead() when it ends.
    static void answer_ahead(Window& w, const std::string& answers_json);
    static void forget_answers_ahead(Window& w);

    // Sends an event to one window's document. False when the window shows
    // no document of ours, which then has nobody to hear it.
    static bool send(const Window& w, std::string_view event, std::string_view payload_json);
    // Sends an event to every document of ours and every command line that
    // asked for events.
    void emit(std::string_view event, const std::string& payload_json);

  private:
    // What a window's message handler is connected with.
    struct Connection {
        BridgeHost* host;
        Window* window;
    };

    static gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, Connection* c);
    void broadcast(const std::string& script) const;

    const lib::Dispatcher* m_dispatcher = nullptr;
    InstanceSocket* m_command_lines = nullptr;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

}  // namespace quilmor::shell
