#include <gtest/gtest.h>

#include <string>

#include "lib/links.hpp"

using namespace quilmor;

namespace {

// The route a link opens, or "" for a link that is refused.
std::string route_of(std::string_view url) { return lib::link_route(url).value_or(""); }

}  // namespace

TEST(Links, KnownLinksOpenTheirPages) {
    const struct {
        const char* url;
        const char* route;
    } cases[] = {
        {"quilmor://store", "/store"},
        {"quilmor://library", "/library"},
        {"quilmor://downloads", "/downloads"},
        {"quilmor://friends", "/friends"},
        {"quilmor://settings", "/settings"},
        {"quilmor://settings/", "/settings"},
        {"QUILMOR://library", "/library"},
        {"quilmor://game/neon-drift", "/game/neon-drift"},
        {"quilmor://install/neon-drift", "/game/neon-drift?ask=install"},
        {"quilmor://play/neon-drift", "/game/neon-drift?ask=play"},
        {"quilmor://play/neon-drift/", "/game/neon-drift?ask=play"},
        // Percent-encoded names come back encoded for the window, whatever the link's case.
        {"quilmor://game/neon%2ddrift", "/game/neon-drift"},
        {"quilmor://game/caf%C3%A9", "/game/caf%C3%A9"},
        {"quilmor://game/caf%c3%a9", "/game/caf%C3%A9"},
        {"quilmor://game/a%20b", "/game/a%20b"},
        {"quilmor://game/v1.2", "/game/v1.2"},
    };
    for (const auto& c : cases) EXPECT_EQ(route_of(c.url), c.route) << c.url;
}

TEST(Links, EverythingElseIsRefused) {
    const std::string long_slug(lib::max_link_bytes, 'a');
    const char* cases[] = {
        "",
        "quilmor:",
        "quilmor:/store",
        "quilmor://",
        "quilmor:///store",
        "quilmorx://store",
        "http://store",
        "javascript:alert(1)",
        "quilmor://Store",
        "quilmor://shop",
        "quilmor://uninstall/neon",
        "quilmor://store/extra",
        "quilmor://game",
        "quilmor://game/",
        "quilmor://install",
        "quilmor://game//neon",
        "quilmor://game/a/b",
        "quilmor://game/a%2Fb",
        "quilmor://game/a%2fb",
        "quilmor://game/a%5Cb",
        "quilmor://game/a\\b",
        "quilmor://game/.",
        "quilmor://game/..",
        "quilmor://game/%2E%2E",
        "quilmor://game/%2e",
        "quilmor://game/.hidden",
        "quilmor://game/a%00b",
        "quilmor://game/a%0Ab",
        "quilmor://game/a%1Fb",
        "quilmor://game/a%7Fb",
        "quilmor://game/a%",
        "quilmor://game/a%4",
        "quilmor://game/a%zz",
        "quilmor://game/a%%41",
        "quilmor://game/%FF%FE",
        "quilmor://game/%C3",
        "quilmor://game/a b",
        "quilmor://game/a\tb",
        "quilmor://game/caf\xc3\xa9",
        "quilmor://game/neon?x=1",
        "quilmor://game/neon#top",
        "quilmor://install/neon?ask=play",
        "quilmor://store?",
    };
    for (const char* url : cases) EXPECT_EQ(route_of(url), "") << url;
    EXPECT_EQ(route_of(std::string("quilmor://game/a\0b", 18)), "");
    // 2 KiB is the limit, whatever the link would open.
    const std::string at_limit = "quilmor://game/" + std::string(lib::max_link_bytes - 15, 'a');
    EXPECT_EQ(at_limit.size(), lib::max_link_bytes);
    EXPECT_FALSE(route_of(at_limit).empty());
    EXPECT_EQ(route_of(at_limit + "a"), "");
    EXPECT_EQ(route_of("quilmor://game/" + long_slug), "");
}
