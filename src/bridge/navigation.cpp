#include "bridge/navigation.hpp"

#include "bridge/bridge.hpp"
#include "lib/player.hpp"
#include "os/text.hpp"

namespace quilmor::bridge {

namespace {

// What a frame inside our documents may show: the player page's game, and
// the empty documents a frame starts with.
bool frame_may_show(std::string_view uri) {
    return uri == "about:blank" || uri == "about:srcdoc" || lib::player_url_allowed(uri);
}

}  // namespace

Navigation decide_navigation(const NavigationRequest& request) {
    if (!request.new_window && (is_app_uri(request.uri) || (!request.link_clicked && frame_may_show(request.uri)))) {
        return Navigation::Show;
    }
    if (os::is_web_address(request.uri) && (request.link_clicked || request.user_gesture))
        return Navigation::OpenInBrowser;
    return Navigation::Refuse;
}

}  // namespace quilmor::bridge
