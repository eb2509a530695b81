/*
 * Puts an icon with a two-entry menu in the desktop's tray and turns a choice there into a call of
 * one of the two callbacks given at construction. The menu is built first and handed to the
 * indicator, which stays hidden until it is made active.
 */
#include "shell/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include "os/config.hpp"

namespace quilmor::shell {

void Tray::create(const std::string& icon_folder) {
    // The indicator takes the menu over, and the menu its items.
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* show = gtk_menu_item_new_with_label("Show Quilmor");
    GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
    // Both handlers receive this as a bare pointer, so the Tray must outlive the menu.
    g_signal_connect_swapped(show, "activate", G_CALLBACK(+[](Tray* self) { self->m_on_show(); }), this);
    g_signal_connect_swapped(quit, "activate", G_CALLBACK(+[](Tray* self) { self->m_on_quit(); }), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    gtk_widget_show_all(menu);

    const std::string id(config::app_id);
    // Without a folder the desktop's theme supplies a stock icon; otherwise the name quilmor is
    // looked up in icon_folder.
    AppIndicator* indicator =
        icon_folder.empty()
            ? app_indicator_new(id.c_str(), "applications-games", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
            : app_indicator_new_with_path(id.c_str(), "quilmor", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                          icon_folder.c_str());
    app_indicator_set_title(indicator, "Quilmor");
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    // A middle click (the one click hosts do pass on) shows the window.
    app_indicator_set_secondary_activate_target(indicator, show);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    m_indicator.reset(G_OBJECT(indicator));
}

}  // namespace quilmor::shell
