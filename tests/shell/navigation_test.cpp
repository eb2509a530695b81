#include <gtest/gtest.h>

#include "shell/navigation.hpp"

using namespace quilmor::shell;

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
    constexpr auto Show = Navigation::Show, Refuse = Navigation::Refuse, Browser = Navigation::OpenInBrowser;
    const struct {
        NavigationRequest request;
        Navigation expected;
    } cases[] = {
        // Our own documents, however the window got there.
        {{.uri = "quilmor://app/index.html"}, Show},
        {{.uri = "quilmor://app/index.html#/library", .link_clicked = true}, Show},
        // What a frame starts with, and the player's game, as long as no
        // link took the frame there.
        {{.uri = "about:blank"}, Show},
        {{.uri = "about:srcdoc"}, Show},
        {{.uri = "about:blank", .link_clicked = true}, Refuse},
        {{.uri = "https://play.quilmor.gg/g/1/index.html"}, Show},
        {{.uri = "http://127.0.0.1:8123/game/"}, Show},
        {{.uri = "http://localhost:9/"}, Show},
        // A link from the game to its own site leaves for the browser.
        {{.uri = "https://play.quilmor.gg/g/1/", .link_clicked = true}, Browser},
        // The web: only what the user asked for, and then in the browser.
        {{.uri = "https://example.com/"}, Refuse},
        {{.uri = "https://example.com/", .link_clicked = true}, Browser},
        {{.uri = "http://example.com/", .user_gesture = true}, Browser},
        {{.uri = "http://localhost/"}, Refuse},  // a local server must name its port
        {{.uri = "http://localhost.evil.example:80/"}, Refuse},
        {{.uri = "https://play.quilmor.gg.evil.example/"}, Refuse},
        // Look-alikes of our origin are not ours.
        {{.uri = "quilmor://app"}, Refuse},
        {{.uri = "quilmor://application/index.html"}, Refuse},
        {{.uri = "QUILMOR://app/index.html"}, Refuse},
        // Nothing else ever opens, gesture or not.
        {{.uri = "file:///etc/passwd", .link_clicked = true}, Refuse},
        {{.uri = "javascript:alert(1)", .user_gesture = true}, Refuse},
        {{.uri = "data:text/html,<p>hi", .user_gesture = true}, Refuse},
        {{.uri = "mailto:someone@example.com", .link_clicked = true}, Refuse},
        {{.uri = "", .link_clicked = true}, Refuse},
        // No new window is ever made, not even for our own page; a web
        // address the user asked for goes to the browser instead.
        {{.uri = "quilmor://app/index.html", .new_window = true, .user_gesture = true}, Refuse},
        {{.uri = "about:blank", .new_window = true}, Refuse},
        {{.uri = "https://example.com/", .new_window = true}, Refuse},
        {{.uri = "https://example.com/", .new_window = true, .user_gesture = true}, Browser},
        {{.uri = "https://example.com/", .new_window = true, .link_clicked = true}, Browser},
    };
    for (const auto& c : cases) {
        const auto& r = c.request;
        EXPECT_STREQ(name(decide_navigation(r)), name(c.expected))
            << r.uri << (r.new_window ? " new window" : "") << (r.link_clicked ? " clicked" : "")
            << (r.user_gesture ? " gesture" : "");
    }
}
