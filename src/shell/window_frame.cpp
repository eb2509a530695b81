/*
 * Gives an undecorated window edges that resize it, and remembers a press so that a later call can
 * move the window. follow_frame() connects three handlers to the view, with the record as their
 * shared state. A press near an edge starts a resize at once; any other is kept in `press` until
 * the button's release clears it or start_move() uses it up. Motion only changes the cursor, and
 * asks the same edge_at() as the press, so the cursor shown matches the resize that would start.
 */
#include "shell/window_frame.hpp"

namespace quilmor::shell {

namespace {

// How close to the edge of a frameless window a press starts a resize.
constexpr int resize_border = 6;

// Corners are tested before sides, and reach 18 pixels along an edge but only 6 deep. In an 800 by
// 600 view, (10, 3) is north-west, (30, 3) north, and (10, 10) no edge at all. When `found` comes
// back false, the returned edge means nothing.
GdkWindowEdge edge_at(GtkWidget* view, double x, double y, bool& found) {
    const int w = gtk_widget_get_allocated_width(view);
    const int h = gtk_widget_get_allocated_height(view);
    const int corner = resize_border * 3;
    const bool left = x < resize_border, right = x >= w - resize_border;
    const bool top = y < resize_border, bottom = y >= h - resize_border;
    const bool near_left = x < corner, near_right = x >= w - corner;
    const bool near_top = y < corner, near_bottom = y >= h - corner;
    found = true;
    if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
    if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
    if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    found = false;
    return GDK_WINDOW_EDGE_NORTH;
}

// East has no case of its own: it is the one edge left for the default.
const char* edge_cursor(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST:
            return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST:
            return "ne-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST:
            return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST:
            return "se-resize";
        case GDK_WINDOW_EDGE_NORTH:
            return "n-resize";
        case GDK_WINDOW_EDGE_SOUTH:
            return "s-resize";
        case GDK_WINDOW_EDGE_WEST:
            return "w-resize";
        default:
            return "e-resize";
    }
}

gboolean on_button_press(GtkWidget* view, GdkEventButton* event, Window* w) {
    // GTK reports a double click as an extra event after the plain presses; that one is neither a
    // resize nor a new press to keep.
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    if (event->button == GDK_BUTTON_PRIMARY && !gtk_window_get_decorated(w->gtk) && !w->maximized && !w->fullscreen) {
        bool found = false;
        const GdkWindowEdge edge = edge_at(view, event->x, event->y, found);
        if (found) {
            gtk_window_begin_resize_drag(w->gtk, edge, static_cast<gint>(event->button),
                                         static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                         event->time);
            // Stops the event here, so the page never sees a press that resizes.
            return TRUE;
        }
    }
    // Kept in root coordinates, as the move drag in start_move() wants them. The page still gets
    // the press.
    w->press = Window::Press{event->button, event->x_root, event->y_root, event->time};
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, Window* w) {
    w->press.reset();
    return FALSE;
}

gboolean on_motion(GtkWidget* view, GdkEventMotion* event, Window* w) {
    // A frameless window has no border for the window manager to grab, so
    // its edges resize it here.
    if (gtk_window_get_decorated(w->gtk) || w->maximized || w->fullscreen || (event->state & GDK_BUTTON1_MASK) != 0) {
        return FALSE;
    }
    bool found = false;
    const GdkWindowEdge edge = edge_at(view, event->x, event->y, found);
    GdkWindow* gdk = gtk_widget_get_window(view);
    if (found) {
        g_autoptr(GdkCursor) cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), edge_cursor(edge));
        gdk_window_set_cursor(gdk, cursor);
        w->resize_cursor = true;
        return TRUE;
    }
    // Only a cursor set here is taken back; clearing it on every motion would wipe out the one the
    // view chose for its content.
    if (w->resize_cursor) {
        gdk_window_set_cursor(gdk, nullptr);
        w->resize_cursor = false;
    }
    return FALSE;
}

}  // namespace

void follow_frame(Window& w) {
    gtk_widget_add_events(GTK_WIDGET(w.view),
                          GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), &w);
    g_signal_connect(w.view, "button-release-event", G_CALLBACK(on_button_release), &w);
    g_signal_connect(w.view, "motion-notify-event", G_CALLBACK(on_motion), &w);
}

void start_move(Window& w) {
    // The press is gone if the button was released before this call, and then nothing moves.
    if (w.press && w.press->button == GDK_BUTTON_PRIMARY) {
        gtk_window_begin_move_drag(w.gtk, static_cast<gint>(w.press->button), static_cast<gint>(w.press->x_root),
                                   static_cast<gint>(w.press->y_root), w.press->time);
    }
    // One press starts at most one move. The window manager may also swallow the release that
    // would have cleared it.
    w.press.reset();
}

}  // namespace quilmor::shell
