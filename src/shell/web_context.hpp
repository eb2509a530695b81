// The web engine's contexts: one for the main window, one for browser games
// (their saves live apart from ours), each made when a window first needs it,
// and what automation changes. Owns both contexts. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>

#include "shell/gobject_ptr.hpp"

namespace quilmor::shell {

// Settles the web engine's process-wide choices. Call first in main, before
// any thread exists: it sets environment variables the engine reads when it
// starts its processes.
void prepare_web_engine();

class WebContexts {
  public:
    // Under automation WebKitWebDriver drives the view `main_view` returns
    // (none while the main window is not open).
    WebContexts(bool automation, std::function<WebKitWebView*()> main_view)
        : m_automation(automation), m_main_view(std::move(main_view)) {}
    WebContexts(const WebContexts&) = delete;
    WebContexts& operator=(const WebContexts&) = delete;

    // The data folder, under which both keep their website data. Set before
    // the first window opens.
    void set_data_folder(std::filesystem::path data_dir) { m_data_dir = std::move(data_dir); }

    WebKitWebContext* main();
    WebKitWebContext* player();

  private:
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, WebContexts* self);

    bool m_automation;
    std::function<WebKitWebView*()> m_main_view;
    std::filesystem::path m_data_dir;
    GObjectPtr<WebKitWebContext> m_main;
    GObjectPtr<WebKitWebContext> m_player;
};

}  // namespace quilmor::shell
