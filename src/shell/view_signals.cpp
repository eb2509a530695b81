// What the web views ask of us: which navigations happen (the rule itself is
// decide_navigation()), what a window shows, the context menu, a crashed web
// process, and a close asked for by automation.
#include "bridge/bridge.hpp"
#include "bridge/navigation.hpp"
#include "lib/commands.hpp"
#include "shell/windows.hpp"

namespace quilmor::shell {

void Windows::connect_view(Window* w) {
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), w);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_process_terminated), w);
    if (m_automation) g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
}

gboolean Windows::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   Window* w) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is ever downloaded through a window.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw != nullptr ? raw : "";
    const bridge::Navigation verdict = bridge::decide_navigation({
        .uri = uri,
        .new_window = type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION,
        .link_clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
        .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
    });
    if (verdict == bridge::Navigation::Show) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (verdict == bridge::Navigation::OpenInBrowser && w->windows->m_app != nullptr) {
        w->windows->m_app->opener.open_url(uri);
    }
    return TRUE;
}

void Windows::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, Window* w) {
    if (event == WEBKIT_LOAD_FINISHED) BridgeHost::forget_answers_ahead(*w);
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED && event != WEBKIT_LOAD_COMMITTED) return;
    // A frame's game page passes the navigation policy; the window itself
    // must only ever show our own document.
    const char* uri = webkit_web_view_get_uri(view);
    if (uri != nullptr && !bridge::is_app_uri(uri)) {
        webkit_web_view_stop_loading(view);
        webkit_web_view_load_uri(view, w->home.c_str());
    }
}

gboolean Windows::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, Window*) {
    // Copy and paste in text fields stay; back, reload and the inspector do
    // not belong in an application.
    return webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit) ? FALSE
                                                                                                               : TRUE;
}

void Windows::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, Window* w) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    BridgeHost::forget_answers_ahead(*w);
    // The document holds no state the back end does not have: load it again.
    webkit_web_view_load_uri(view, w->home.c_str());
}

void Windows::on_view_close(WebKitWebView*, Window* w) {
    // A player window goes the way the user's close goes, through its page.
    if (w->label == lib::player_window) {
        gtk_window_close(w->gtk);
        return;
    }
    gtk_widget_destroy(GTK_WIDGET(w->gtk));
}

}  // namespace quilmor::shell
