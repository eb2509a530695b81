// The shell's record of one open window. Windows owns it; the bridge host,
// the frame and the window commands read and change it. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/gobject_ptr.hpp"

namespace quilmor::shell {

class Windows;

struct Window {
    struct Press {
        guint button;
        double x_root, y_root;
        guint32 time;
    };

    Windows* windows = nullptr;
    std::string label;
    std::string home;
    // Both belong to GTK: the toplevel to GTK's list of windows until it is
    // destroyed, the view to the window that contains it. The record ends
    // with the window's "destroy".
    GtkWindow* gtk = nullptr;
    WebKitWebView* view = nullptr;
    // Made by the bridge host, which connects the document's messages.
    GObjectPtr<WebKitUserContentManager> content;
    // The answers the window's first document takes ahead of its calls; gone
    // once that load ends (BridgeHost::answer_ahead()).
    std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>> answers_ahead;
    int min_width = 0, min_height = 0;
    int normal_width = 0, normal_height = 0;
    std::optional<int> normal_x, normal_y;
    bool maximized = false;
    bool fullscreen = false;
    bool resize_cursor = false;
    // The last press of a mouse button on the document, until its release.
    // A drag can only start from a press that is still held: a quick click
    // on the title bar must never leave the window following the pointer.
    std::optional<Press> press;
    guint save_timer = 0;
    // A player window closes through its page: the page is told, reports the
    // time played and then calls window_close, which sets page_done. Should
    // the page not answer in time, close_deadline closes the window anyway.
    bool page_done = false;
    guint close_deadline = 0;
};

}  // namespace quilmor::shell
