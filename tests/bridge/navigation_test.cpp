#include <gtest/gtest.h>

#include "bridge/navigation.hpp"

using namespace quilmor::bridge;

namespace {

const char* name(Navigation n) {
    switch (n) {
        case Navigation::Show:
            return "Show";
        case Navigation::Refuse:
            return "Refuse";
        case Navigation::OpenInBrowser:
            return "OpenInBrowser";
    }
    return "?";
}

}  // namespace

TEST(Navigation, OurPagesStayTheWebGoesToTheBrowserOnlyWhenAskedFor) {
    constexpr auto show = Navigation::Show, refuse = Navigation::Refuse, browser = Navigation::OpenInBrowser;
    const struct {
        NavigationRequest request;
        Navigation expected;
    } cases[] = {
        // Our own documents, however the window got there.
        {{.uri = "quilmor://app/index.html"}, show},
        {{.uri = "quilmor://app/index.html#/library", .link_clicked = true}, show},
        // What a frame starts with, and the player's game, as long as no
        // link took the frame there.
        {{.uri = "about:blank"}, show},
        {{.uri = "about:srcdoc"}, show},
        {{.uri = "about:blank", .link_clicked = true}, refuse},
        {{.uri = "https://play.quilmor.gg/g/1/index.html"}, show},
        {{.uri = "http://127.0.0.1:8123/game/"}, show},
        {{.uri = "http://localhost:9/"}, show},
        // A link from the game to its own site leaves for the browser.
        {{.uri = "https://play.quilmor.gg/g/1/", .link_clicked = true}, browser},
        // The web: only what the user asked for, and then in the browser.
        {{.uri = "https://example.com/"}, refuse},
        {{.uri = "https://example.com/", .link_clicked = true}, browser},
        {{.uri = "http://example.com/", .user_gesture = true}, browser},
        {{.uri = "http://localhost/"}, refuse},  // a local server must name its port
        {{.uri = "http://localhost.evil.example:80/"}, refuse},
        {{.uri = "https://play.quilmor.gg.evil.example/"}, refuse},
        // Look-alikes of our origin are not ours.
        {{.uri = "quilmor://app"}, refuse},
        {{.uri = "quilmor://application/index.html"}, refuse},
        {{.uri = "QUILMOR://app/index.html"}, refuse},
        // Nothing else ever opens, gesture or not.
        {{.uri = "file:///etc/passwd", .link_clicked = true}, refuse},
        {{.uri = "javascript:alert(1)", .user_gesture = true}, refuse},
        {{.uri = "data:text/html,<p>hi", .user_gesture = true}, refuse},
        {{.uri = "mailto:someone@example.com", .link_clicked = true}, refuse},
        {{.uri = "", .link_clicked = true}, refuse},
        // No new window is ever made, not even for our own page; a web
        // address the user asked for goes to the browser instead.
        {{.uri = "quilmor://app/index.html", .new_window = true, .user_gesture = true}, refuse},
        {{.uri = "about:blank", .new_window = true}, refuse},
        {{.uri = "https://example.com/", .new_window = true}, refuse},
        {{.uri = "https://example.com/", .new_window = true, .user_gesture = true}, browser},
        {{.uri = "https://example.com/", .new_window = true, .link_clicked = true}, browser},
    };
    for (const auto& c : cases) {
        const auto& r = c.request;
        EXPECT_STREQ(name(decide_navigation(r)), name(c.expected))
            << r.uri << (r.new_window ? " new window" : "") << (r.link_clicked ? " clicked" : "")
            << (r.user_gesture ? " gesture" : "");
    }
}
