/*
 * Turns a window's live state into a record that can be saved, and a saved record back into calls
 * on a new window. The caller tracks the normal size and position, while visibility and
 * decorations are read from GTK.
 */
#include "shell/window_geometry.hpp"

#include <vector>

namespace quilmor::shell {

bridge::WindowGeometry capture_geometry(GtkWindow* window, int normal_width, int normal_height,
                                        std::optional<int> normal_x, std::optional<int> normal_y, bool maximized,
                                        bool fullscreen) {
    bridge::WindowGeometry g;
    g.width = normal_width;
    g.height = normal_height;
    g.maximized = maximized;
    g.fullscreen = fullscreen;
    g.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    g.decorations = gtk_window_get_decorated(window);
    // Wayland does not tell clients where their windows are; X11 does.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    // Compared by type name, which needs no X11 header. Elsewhere the position is left unset, even
    // if the caller passed one.
    if (normal_x && normal_y && g_str_equal(G_OBJECT_TYPE_NAME(display), "GdkX11Display")) {
        g.x = normal_x;
        g.y = normal_y;
    }
    return g;
}

bool apply_geometry(GtkWindow* window, const bridge::WindowGeometry& g, int min_width, int min_height) {
    // Stays empty when there is no default display.
    std::vector<bridge::ScreenArea> areas;
    if (GdkDisplay* display = gdk_display_get_default()) {
        const int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n; ++i) {
            GdkRectangle area;
            gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
            areas.push_back({area.x, area.y, area.width, area.height});
        }
    }
    const bridge::Placement p = bridge::plan_restore(g, min_width, min_height, areas);
    // Size and position go in before maximising, so that a window saved maximised with a normal
    // size of 1280 by 800 has that size to return to.
    gtk_window_set_default_size(window, p.width, p.height);
    gtk_window_set_decorated(window, g.decorations);
    if (p.x && p.y) gtk_window_move(window, *p.x, *p.y);
    if (g.maximized) gtk_window_maximize(window);
    if (g.fullscreen) gtk_window_fullscreen(window);
    // On false, Windows::create() may centre the window instead.
    return p.x && p.y;
}

}  // namespace quilmor::shell
