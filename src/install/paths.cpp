/*
 * Turns slugs, build ids and archive names into paths under the library folder, and compares or
 * folds such text. The builders for the game, staging and partial paths only concatenate, so the
 * slug and build id must have passed their validity checks beforehand. Names with several
 * components go through safe_join, which refuses a bad one instead of cleaning it up. Path
 * comparisons work on components as written and do not touch the disk.
 */
#include "install/paths.hpp"

#include "os/env.hpp"

#include <locale.h>
#include <wctype.h>

#include <vector>

#include "install/downloads.hpp"
#include "store/json_read.hpp"

namespace quilmor::install {

namespace fs = std::filesystem;

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// No separator is needed after the colon: "C:game" counts as well.
bool has_drive_prefix(std::string_view s) { return s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':'; }

// Runs one step past the end so that the last piece is flushed too. Empty pieces are dropped:
// "a//b\c" gives a, b and c. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> split_separators(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '/' || s[i] == '\\') {
            if (i > start) out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool is_plain_component(std::string_view s) {
    if (s.empty() || s == "." || s == "..") return false;
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    if (s.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
    return !has_drive_prefix(s);
}

}  // namespace

std::optional<fs::path> safe_join(const fs::path& base, std::string_view name) {
    // Windows reads a leading "C:" as a drive and a leading pair of
    // separators as a network or device path; both would escape the base.
    if (has_drive_prefix(name)) return std::nullopt;
    const auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    // Splitting drops empty pieces, so without this check "/etc" would be joined as if it were the
    // relative name "etc".
    if (!name.empty() && is_sep(name[0])) return std::nullopt;
    fs::path out = base;
    for (std::string_view part : split_separators(name)) {
        if (part == ".") continue;
        // Refused outright, not resolved: even "a/../b", which would stay under the base, gives
        // none.
        if (part == "..") return std::nullopt;
        out /= fs::path(std::string(part));
    }
    return out;
}

namespace {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= text.size()) return false;
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Two-byte forms need no check here, as their lead byte already rules out overlong ones.
        // The upper limit matters because an F4 lead can reach 0x13FFFF.
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

}  // namespace

// The slug travels in JSON and names a folder: it must be UTF-8, as JSON
// text is, or it would come back from the back end as another name.
bool is_valid_slug(std::string_view slug) { return is_plain_component(slug) && slug[0] != '.' && is_utf8(slug); }

// Looser than the slug rule: a leading dot and bytes that are not UTF-8 pass.
bool is_valid_build_id(std::string_view build_id) { return is_plain_component(build_id); }

fs::path game_dir(const fs::path& library_dir, const std::string& slug) { return library_dir / slug; }

fs::path staging_dir(const fs::path& library_dir, const std::string& slug) {
    return library_dir / ("." + slug + ".staging");
}

fs::path part_path(const fs::path& library_dir, const std::string& slug, const std::string& build_id) {
    return downloads_dir(library_dir) / (slug + "-" + build_id + ".part");
}

// Only a final ".." is refused: "../x.exe" gives "x.exe". Since "." parts are dropped first,
// "Setup/." gives "Setup".
std::optional<std::string> last_component(std::string_view file_name) {
    std::vector<std::string_view> parts;
    for (std::string_view p : split_separators(file_name)) {
        if (p != ".") parts.push_back(p);
    }
    if (parts.empty() || parts.back() == "..") return std::nullopt;
    return std::string(parts.back());
}

// Comparing whole components keeps /lib/game2 out of /lib/game, which a text prefix test would let
// in.
bool inside(const fs::path& dir, const fs::path& path) {
    auto d = dir.begin();
    auto p = path.begin();
    for (; d != dir.end(); ++d, ++p) {
        if (d->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *d) return false;
    }
    return p != path.end();
}

std::string relative_text(const fs::path& dir, const fs::path& path) {
    auto d = dir.begin();
    auto p = path.begin();
    for (; d != dir.end() && p != path.end(); ++d, ++p) {
        // A trailing separator on dir shows up as an empty last component.
        if (d->empty()) break;
        if (*d != *p) break;
    }
    // Either all of dir was matched or only its empty last component is left. For /lib/g/ and
    // /lib/g/data/x, p then stands at data and the result is "data/x".
    const bool inside = d == dir.end() || (d->empty() && std::next(d) == dir.end());
    fs::path rel;
    if (inside) {
        for (; p != path.end(); ++p) rel /= *p;
    } else {
        rel = path;
    }
    std::string text = store::to_lossy_utf8(rel.string());
    for (auto& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

std::string lower_text(std::string_view s) {
    // A UTF-8 locale of our own: the process locale may be "C", whose
    // towlower knows only ASCII.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t start = i;
        const auto cp = os::next_code_point(s, i);
        if (!cp) {
            // Not UTF-8 here: the byte is kept as it is.
            out += s[i];
            ++i;
            continue;
        }
        // Without the locale, characters beyond ASCII are copied unchanged; ASCII is still lowered
        // above.
        if (utf8 == static_cast<locale_t>(nullptr)) {
            out.append(s.substr(start, i - start));
            continue;
        }
        // One code point maps to one, then is encoded again by size: U+00C9 becomes U+00E9,
        // written as C3 A9.
        const auto lowered = static_cast<char32_t>(towlower_l(static_cast<wint_t>(*cp), utf8));
        // The result can be shorter than its source: U+212A, the Kelvin sign, takes three bytes
        // and lowers to a plain k.
        if (lowered < 0x80) {
            out += static_cast<char>(lowered);
        } else if (lowered < 0x800) {
            out += static_cast<char>(0xC0 | (lowered >> 6));
            out += static_cast<char>(0x80 | (lowered & 0x3F));
        } else if (lowered < 0x10000) {
            out += static_cast<char>(0xE0 | (lowered >> 12));
            out += static_cast<char>(0x80 | ((lowered >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (lowered & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (lowered >> 18));
            out += static_cast<char>(0x80 | ((lowered >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((lowered >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (lowered & 0x3F));
        }
    }
    return out;
}

}  // namespace quilmor::install
