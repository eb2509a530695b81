#include "shell/bridge_host.hpp"

#include <algorithm>

#include "bridge/bridge.hpp"
#include "shell/main_thread.hpp"

namespace quilmor::shell {

namespace {

using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, FreeWith<webkit_script_message_reply_unref>>;

// A message waiting for its answer; answers may come from any thread and are
// delivered on the main thread.
struct PendingReply {
    ReplyPtr reply;
    GObjectPtr<JSCContext> context;
};

void deliver(PendingReply& slot, bridge::Answer answer) {
    // Taken out of the shared slot here, so that the reply and its context
    // are let go of on the main thread, whichever thread drops the slot last.
    const PendingReply pending = std::move(slot);
    if (pending.reply == nullptr) return;
    if (answer.has_id) {
        g_autoptr(JSCValue) value = jsc_value_new_string(pending.context.get(), answer.text.c_str());
        webkit_script_message_reply_return_value(pending.reply.get(), value);
    } else {
        webkit_script_message_reply_return_error_message(pending.reply.get(), answer.text.c_str());
    }
}

// Runs `script` in the bridge's world of `view`, when the view shows our
// document.
bool run_in_document(WebKitWebView* view, const std::string& script) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !bridge::is_app_uri(uri)) return false;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), bridge::script_world,
                                        nullptr, nullptr, nullptr, nullptr);
    return true;
}

// A script for the bridge's world, run at the start of each document of ours
// in the window's top frame, and nowhere else.
WebKitUserScript* document_start_script(const char* source) {
    const std::string allow = std::string(bridge::app_prefix) + "*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    return webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge::script_world,
                                            allow_list, nullptr);
}

}  // namespace

void BridgeHost::connect(Window& w) {
    w.content.reset(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(w.content.get(), bridge::handler_name,
                                                                           bridge::script_world);
    g_autoptr(WebKitUserScript) relay = document_start_script(bridge::relay_script());
    webkit_user_content_manager_add_script(w.content.get(), relay);
    auto& c = m_connections.emplace_back(std::make_unique<Connection>(Connection{this, &w}));
    g_signal_connect(w.content.get(), "script-message-with-reply-received::quilmor", G_CALLBACK(on_call), c.get());
}

void BridgeHost::answer_ahead(Window& w, const std::string& answers_json) {
    forget_answers_ahead(w);
    w.answers_ahead.reset(document_start_script(bridge::first_answers_script(answers_json).c_str()));
    webkit_user_content_manager_add_script(w.content.get(), w.answers_ahead.get());
}

void BridgeHost::forget_answers_ahead(Window& w) {
    if (w.answers_ahead == nullptr) return;
    // A later document (a reload after the web process ended) asks the back
    // end: these answers are as old as the window.
    webkit_user_content_manager_remove_script(w.content.get(), w.answers_ahead.get());
    w.answers_ahead.reset();
}

void BridgeHost::disconnect(Window& w) {
    auto it = std::ranges::find_if(m_connections, [&w](const auto& c) { return c->window == &w; });
    if (it == m_connections.end()) return;
    g_signal_handlers_disconnect_by_data(w.content.get(), it->get());
    m_connections.erase(it);
}

gboolean BridgeHost::on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             Connection* c) {
    auto pending = std::make_shared<PendingReply>(PendingReply{
        ReplyPtr(webkit_script_message_reply_ref(reply)),
        GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))),
    });
    auto answer = [pending](bridge::Answer a) {
        post_to_main([pending, a = std::move(a)]() mutable { deliver(*pending, std::move(a)); });
    };
    if (c->host->m_dispatcher == nullptr) {
        answer({false, "The launcher is still starting"});
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        answer({false, "The call must be JSON text"});
        return TRUE;
    }
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The bytes may carry the string's terminating NUL.
    if (size > 0 && data[size - 1] == '\0') --size;
    const char* uri = webkit_web_view_get_uri(c->window->view);
    bridge::handle_call(*c->host->m_dispatcher, c->window->label, uri != nullptr ? uri : "",
                        std::string_view(data, size), std::move(answer));
    return TRUE;
}

bool BridgeHost::send(const Window& w, std::string_view event, std::string_view payload_json) {
    return run_in_document(w.view, bridge::event_script(event, payload_json));
}

void BridgeHost::emit(std::string_view event, const std::string& payload_json) {
    post_to_main([this, script = bridge::event_script(event, payload_json)] { broadcast(script); });
    if (m_command_lines != nullptr) m_command_lines->broadcast(event, payload_json);
}

void BridgeHost::broadcast(const std::string& script) const {
    for (const auto& c : m_connections) run_in_document(c->window->view, script);
}

}  // namespace quilmor::shell
