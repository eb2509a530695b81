// Pictures the catalogue does not spell out: screenshots, achievement icons and
// avatars drawn as small SVG documents from a game's colours. They hold shapes
// and at most a Latin caption, never an emoji: an SVG shown as an image cannot
// use the page's fonts, and a machine without an emoji font would draw boxes. They are
// handed out as data: URIs, the only kind of image besides https: that the
// launcher's content policy lets through.
#pragma once

#include <string>
#include <vector>

namespace quilmor::devstore {

// The #RRGGBB colours of a CSS gradient, in order; two fallbacks when it has fewer.
std::vector<std::string> gradient_colors(const std::string& css_gradient);

// A 640×360 scene for a screenshot, the same for the same arguments.
std::string scene_svg(const std::vector<std::string>& colors, const std::string& caption, unsigned seed);
// A 64×64 achievement badge: one of a few shapes, the same for the same `symbol`.
std::string badge_svg(const std::vector<std::string>& colors, const std::string& symbol);
// A 96×96 abstract avatar.
std::string avatar_svg(const std::string& color, unsigned seed);

unsigned seed_of(const std::string& text);

}  // namespace quilmor::devstore
