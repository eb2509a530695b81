/*
 * Draws placeholder pictures as SVG text: wide scenes, small badges and avatars. Nothing is
 * random: scenes and avatars take their shapes from a Dice started with the caller's seed, and a
 * badge picks its shape by hashing its symbol, so equal inputs give equal text. gradient_colors
 * supplies a list of at least two colours, which scene_svg and badge_svg rely on when they read
 * the first two.
 */
#include "art.hpp"

#include <iterator>
#include <regex>
#include <sstream>

#include "util.hpp"

namespace quilmor::devstore {

namespace {

// A tiny deterministic generator: the same game must look the same on every start.
struct Dice {
    // Unsigned arithmetic wraps by definition, so the sequence is the same wherever unsigned has
    // the same width.
    unsigned state;
    unsigned next() {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat with short periods, so they are shifted out
        // before between() takes a remainder.
        return state >> 8;
    }
    // Both ends are included: between(1, 3) takes the remainder by 3, giving 0 to 2, and adds 1.
    // hi must not be below lo; hi == lo - 1 would divide by zero.
    int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<unsigned>(hi - lo + 1)); }
};

}  // namespace

unsigned seed_of(const std::string& text) {
    unsigned h = 2166136261u;
    // Reading the bytes as unsigned char keeps those above 0x7f from being sign-extended, so the
    // hash does not depend on whether char is signed.
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

std::vector<std::string> gradient_colors(const std::string& css_gradient) {
    // Only six-digit colours are found: "#abc" is passed over, as are named colours.
    static const std::regex hex("#[0-9A-Fa-f]{6}");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(css_gradient.begin(), css_gradient.end(), hex); it != std::sregex_iterator();
         ++it)
        out.push_back(it->str());
    // No match yields both fallbacks; a single match keeps its colour first and gains only the
    // dark second one.
    if (out.empty()) out.push_back("#7B2BFF");
    if (out.size() < 2) out.push_back("#0B0B14");
    return out;
}

std::string scene_svg(const std::vector<std::string>& colors, const std::string& caption, unsigned seed) {
    Dice dice{seed};
    // at() throws std::out_of_range if the caller passes fewer than two colours.
    const std::string& a = colors.at(0);
    const std::string& b = colors.at(1);
    std::ostringstream s;
    s << R"~(<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360" viewBox="0 0 640 360">)~"
      << R"~(<defs><linearGradient id="sky" x1="0" y1="0" x2="1" y2="1">)~"
      << "<stop offset=\"0\" stop-color=\"" << a << "\"/><stop offset=\"1\" stop-color=\"#0B0B14\"/>"
      << "</linearGradient></defs>"
      << R"~(<rect width="640" height="360" fill="url(#sky)"/>)~";
    // Every draw advances the same Dice, so adding, removing or reordering one changes everything
    // drawn after it. Since C++17 the operands of << are evaluated left to right, which fixes the
    // order within a statement. The digit drawn last follows "0.", giving opacities from 0.3 to
    // 0.9.
    for (int i = 0; i < 14; ++i) {
        s << "<circle cx=\"" << dice.between(0, 640) << "\" cy=\"" << dice.between(0, 200) << "\" r=\""
          << dice.between(1, 3) << "\" fill=\"#ffffff\" opacity=\"0." << dice.between(3, 9) << "\"/>";
    }
    // Two layers of hills in the second colour give the scene some depth.
    for (int layer = 0; layer < 2; ++layer) {
        s << "<path d=\"M0 360 L0 " << dice.between(220, 280);
        // Eight points, 80 apart, reach the right edge. The back layer lies between y 200 and 290,
        // the front one between 240 and 320; as y grows downwards, the front hills sit lower and
        // overlap the back ones.
        for (int x = 80; x <= 640; x += 80) s << " L" << x << ' ' << dice.between(200 + layer * 40, 290 + layer * 30);
        s << " L640 360 Z\" fill=\"" << b << "\" opacity=\"" << (layer == 0 ? "0.55" : "0.9") << "\"/>";
    }
    // A moon with a ring where the game's glyph would stand: an SVG shown as
    // an image has no fonts of the page, so an emoji would be an empty box.
    const int cx = dice.between(360, 520);
    const int cy = dice.between(90, 150);
    s << "<circle cx=\"" << cx << "\" cy=\"" << cy << "\" r=\"40\" fill=\"" << b << "\"/>"
      << "<circle cx=\"" << cx - 12 << "\" cy=\"" << cy - 12 << "\" r=\"14\" fill=\"#ffffff\" opacity=\"0.35\"/>"
      << "<ellipse cx=\"" << cx << "\" cy=\"" << cy << "\" rx=\"64\" ry=\"14\" fill=\"none\" stroke=\"#ffffff\" "
      << "stroke-width=\"3\" opacity=\"0.6\" transform=\"rotate(-18 " << cx << ' ' << cy << ")\"/>";
    // The caption comes last so that its band lies over the hills, and it is escaped because a raw
    // < or & would break the markup.
    if (!caption.empty()) {
        s << R"~(<rect x="16" y="304" width="608" height="40" rx="8" fill="#0B0B14" opacity="0.6"/>)~"
          << R"~(<text x="32" y="330" font-family="sans-serif" font-size="18" fill="#ffffff">)~" << xml_escape(caption)
          << "</text>";
    }
    s << "</svg>";
    return s.str();
}

std::string badge_svg(const std::vector<std::string>& colors, const std::string& symbol) {
    // The symbol picks one of a few shapes, drawn rather than written: an
    // SVG shown as an image cannot use the page's emoji font.
    static const char* const shapes[] = {
        // star
        R"~(<path d="M32 12 L37.9 24.2 L51 25.8 L41.4 35 L43.8 48.2 L32 41.8 L20.2 48.2 L22.6 35 L13 25.8 L26.1 24.2 Z"/>)~",
        // diamond
        R"~(<path d="M32 12 L50 32 L32 52 L14 32 Z"/>)~",
        // hexagon
        R"~(<path d="M32 12 L49.3 22 L49.3 42 L32 52 L14.7 42 L14.7 22 Z"/>)~",
        // shield
        R"~(<path d="M32 12 L49 18 L49 32 C49 42 41 49 32 53 C23 49 15 42 15 32 L15 18 Z"/>)~",
        // ring
        R"~(<circle cx="32" cy="32" r="17" fill="none" stroke="#ffffff" stroke-width="7"/>)~",
        // bolt
        R"~(<path d="M36 10 L18 36 L30 36 L27 54 L46 27 L34 27 Z"/>)~",
    };
    // Different symbols can share a shape. Adding or reordering shapes can change the one an
    // existing symbol gets.
    const char* shape = shapes[seed_of(symbol) % std::size(shapes)];
    std::ostringstream s;
    s << R"~(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">)~"
      << R"~(<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">)~"
      << "<stop offset=\"0\" stop-color=\"" << colors.at(0) << "\"/><stop offset=\"1\" stop-color=\"" << colors.at(1)
      << "\"/></linearGradient></defs>"
      << R"~(<rect x="2" y="2" width="60" height="60" rx="14" fill="url(#g)"/>)~"
      << R"~(<g fill="#ffffff" opacity="0.92">)~" << shape << "</g></svg>";
    return s.str();
}

std::string avatar_svg(const std::string& color, unsigned seed) {
    Dice dice{seed};
    std::ostringstream s;
    s << R"~(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">)~"
      << "<rect width=\"96\" height=\"96\" fill=\"" << color << "\"/>";
    // The circles are large and faint, with opacities from 0.1 to 0.4, so they tint the flat
    // colour where they overlap rather than hide it.
    for (int i = 0; i < 5; ++i) {
        s << "<circle cx=\"" << dice.between(0, 96) << "\" cy=\"" << dice.between(0, 96) << "\" r=\""
          << dice.between(10, 34) << "\" fill=\"#ffffff\" opacity=\"0." << dice.between(1, 4) << "\"/>";
    }
    s << "</svg>";
    return s.str();
}

}  // namespace quilmor::devstore
