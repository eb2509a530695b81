// The bridge's native end in the windows: takes each message from a view's
// message handler to handle_call() and delivers its answer back on the main
// thread, and sends events to our documents.
#include "bridge/bridge.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell.hpp"
#include "shell/shell_window.hpp"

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

}  // namespace

gboolean Shell::on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, Window* w) {
    auto pending = std::make_shared<PendingReply>(PendingReply{
        ReplyPtr(webkit_script_message_reply_ref(reply)),
        GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))),
    });
    auto answer = [pending](bridge::Answer a) {
        post_to_main([pending, a = std::move(a)]() mutable { deliver(*pending, std::move(a)); });
    };
    if (w->shell->m_dispatcher == nullptr) {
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
    const char* uri = webkit_web_view_get_uri(w->view);
    bridge::handle_call(*w->shell->m_dispatcher, w->label, uri != nullptr ? uri : "", std::string_view(data, size),
                        std::move(answer));
    return TRUE;
}

void Shell::emit(std::string_view event, const std::string& payload_json) {
    post_to_main([this, script = bridge::event_script(event, payload_json)] { broadcast(script); });
    // A command line following an install through this launcher prints the same events.
    if (m_instance) m_instance->broadcast(event, payload_json);
}

void Shell::broadcast(const std::string& script) {
    for (const auto& [label, w] : m_windows) {
        const char* uri = webkit_web_view_get_uri(w->view);
        if (uri == nullptr || !bridge::is_app_uri(uri)) continue;
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                            bridge::script_world, nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace quilmor::shell
