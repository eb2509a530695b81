/*
 * Parses version text into parts and orders two versions by semver precedence. The parts are views
 * into the caller's text, which must outlive them. Numbers stay text throughout, so no length can
 * overflow.
 */
#include "lib/semver.hpp"

#include <cctype>
#include <string_view>
#include <vector>

namespace quilmor::lib {

namespace {

struct SemVer {
    std::string_view major, minor, patch;
    std::vector<std::string_view> pre;
};

bool is_numeric(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A number in semver may not have leading zeros.
bool is_version_number(std::string_view s) { return is_numeric(s) && (s.size() == 1 || s[0] != '0'); }

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    return true;
}

// Keeps empty pieces: "1..2" gives "1", "" and "2", and empty text gives one empty piece, so the
// callers' checks can refuse them.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

std::optional<SemVer> parse_semver(std::string_view text) {
    // Build metadata is cut off first because it may itself hold a '-': in "1.0.0+a-b" that dash
    // starts no pre-release. It is checked, then dropped, so it never affects the order.
    if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split_dots(text.substr(plus + 1))) {
            if (!is_identifier(id)) return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    SemVer v;
    // Only the first dash separates: "1.0.0-a-b" has the single identifier "a-b".
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = split_dots(text.substr(dash + 1));
        for (auto id : v.pre) {
            // "01" is refused for its leading zero, while "01a" passes because it is not numeric.
            if (!is_identifier(id) || (is_numeric(id) && !is_version_number(id))) return std::nullopt;
        }
        text = text.substr(0, dash);
    }
    const auto core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    for (auto n : core) {
        if (!is_version_number(n)) return std::nullopt;
    }
    v.major = core[0];
    v.minor = core[1];
    v.patch = core[2];
    return v;
}

// Numbers of any length: without leading zeros, the longer one is larger.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    // At equal length, text order is numeric order.
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool an = is_numeric(a);
    const bool bn = is_numeric(b);
    if (an && bn) return compare_numbers(a, b);
    // A numeric identifier sorts below one with letters or dashes: "1.0.0-1" comes before
    // "1.0.0-a".
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = compare_numbers(a.major, b.major); c != 0) return c;
    if (auto c = compare_numbers(a.minor, b.minor); c != 0) return c;
    if (auto c = compare_numbers(a.patch, b.patch); c != 0) return c;
    // A pre-release comes before the release it leads to.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        if (auto c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
    }
    // All shared identifiers are equal, so the longer list is the later version: "1.0.0-alpha"
    // comes before "1.0.0-alpha.1". Two releases, both with empty lists, compare equal here.
    return a.pre.size() <=> b.pre.size();
}

}  // namespace

bool is_semantic_version(std::string_view text) { return parse_semver(text).has_value(); }

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
    const auto va = parse_semver(a);
    const auto vb = parse_semver(b);
    // No value means that at least one text is not a version, which callers must keep apart from
    // "equal".
    if (!va || !vb) return std::nullopt;
    return compare_semver(*va, *vb);
}

}  // namespace quilmor::lib
