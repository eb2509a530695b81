/* The yardstick of the startup benchmark: the smallest WebKitGTK program that
 * shows a window with a static page. It takes the same --automation flag as
 * quilmor, so that both are measured the same way. */
#include <string.h>
#include <webkit2/webkit2.h>

/* Puts one web view in one window, loads a fixed string into it and runs the GTK main loop until
   the window is destroyed. With --automation, the default web context also accepts automation
   sessions, and a session that asks for a view gets the one on screen through the static `view`.
   main sets that pointer before entering the loop. */
static const char page[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Minimal</title>"
    "<style>html,body{background:#0B0B14;color:#eee;font:16px sans-serif;margin:24px}</style></head>"
    "<body><h1>A minimal WebKitGTK window</h1><p>One static page, nothing else.</p></body></html>";

static WebKitWebView* view;

static WebKitWebView* create_web_view(WebKitAutomationSession* session, gpointer data) {
    (void)session;
    (void)data;
    /* WebKit expects a view built as controlled by automation here; main passes the same flag when
       it builds this one. */
    return view;
}

static void automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data) {
    (void)context;
    (void)data;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "startup-minimal");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view), NULL);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    /* Only the first argument counts, read after gtk_init has taken GTK's own options out of argv. */
    const gboolean automation = argc > 1 && strcmp(argv[1], "--automation") == 0;
    WebKitWebContext* context = webkit_web_context_get_default();
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), NULL);
    }
    /* The automation property can only be set at construction, hence g_object_new with both
       properties. */
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                        automation, NULL));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    /* Swapped, so the window is what gets destroyed when the view closes; its destroy signal then
       ends gtk_main. */
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    webkit_web_view_load_html(view, page, NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
