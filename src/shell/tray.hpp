// The tray icon and its menu ("Show Quilmor", "Quit"). Linux tray hosts do
// not report left clicks to indicators: the menu opens instead, which is why
// "Show Quilmor" comes first. With no tray host nothing is shown and nothing
// fails. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "shell/gobject_ptr.hpp"

namespace quilmor::shell {

class Tray {
  public:
    Tray(std::function<void()> on_show, std::function<void()> on_quit)
        : m_on_show(std::move(on_show)), m_on_quit(std::move(on_quit)) {}
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // `icon_folder` holds "quilmor.png" (or is empty for a themed icon).
    void create(const std::string& icon_folder);

  private:
    std::function<void()> m_on_show;
    std::function<void()> m_on_quit;
    // The indicator, held as a plain GObject so that this header needs no
    // indicator header.
    GObjectPtr<GObject> m_indicator;
};

}  // namespace quilmor::shell
