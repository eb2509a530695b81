#include <gtest/gtest.h>

#include "lib/player.hpp"

using namespace quilmor::lib;

TEST(PlayerAddress, OnlyTheGameOriginAndLocalPortsAreAllowed) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://play.quilmor.gg/tetra/", true},
        {"https://play.quilmor.gg/", true},
        {"https://play.quilmor.gg", false},
        {"HTTPS://play.quilmor.gg/tetra/", false},
        {"https://play.quilmor.gg.evil.test/", false},
        {"https://play.quilmor.gg@evil.test/", false},
        {"http://localhost:5173/game/", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.0.0.1:8080?x=1", true},
        {"http://127.0.0.1:8080#top", true},
        {"http://localhost/game", false},
        {"http://localhost:/game", false},
        {"https://localhost:5173/", false},
        {"http://localhost:5173@evil.test/", false},
        {"http://127.0.0.1:80.evil.test/", false},
        {"http://localhost:5173\\@evil.test/", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(player_url_allowed(c.url), c.allowed) << c.url;
}

TEST(PlayerAddress, ValuesArePercentEncodedByteByByte) {
    EXPECT_EQ(percent_encode("Rock & Roll"), "Rock%20%26%20Roll");
    EXPECT_EQ(percent_encode("é"), "%C3%A9");
    EXPECT_EQ(percent_encode("a-Z_0.9~"), "a-Z_0.9~");
    EXPECT_EQ(percent_encode("/?#=%+"), "%2F%3F%23%3D%25%2B");
    EXPECT_EQ(player_document_path("my-game", "http://127.0.0.1:8080/play/x/?a=1&b=2", "g 1", "Rock & Roll"),
              "index.html#/player?slug=my-game&url=http%3A%2F%2F127.0.0.1%3A8080%2Fplay%2Fx%2F%3Fa%3D1%26b%3D2"
              "&gameId=g%201&title=Rock%20%26%20Roll");
}
