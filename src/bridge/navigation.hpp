// Which addresses a window may show, and which go to the user's browser
// instead. The rule alone, apart from the web engine, so that it is tested
// without a display; shell/view_signals.cpp applies it to WebKit's decisions.
#pragma once

#include <string_view>

namespace quilmor::bridge {

// What WebKit asks about: a window (or one of its frames) going to `uri`.
struct NavigationRequest {
    std::string_view uri;
    // A request for a new window; we never open one.
    bool new_window = false;
    // The user followed a link.
    bool link_clicked = false;
    // The navigation came from a user's gesture (a click that ran a script).
    bool user_gesture = false;
};

enum class Navigation {
    Show,           // the window or frame goes there
    Refuse,         // nothing happens
    OpenInBrowser,  // refused here, and handed to the user's browser
};

// Our own documents are shown. A frame may also show the player page's game
// and the empty documents a frame starts with, but only when no link click
// took it there. Everything else is refused; a web address the user asked
// for (a link or a gesture) opens in their browser, and nothing opens
// without one.
Navigation decide_navigation(const NavigationRequest& request);

}  // namespace quilmor::bridge
