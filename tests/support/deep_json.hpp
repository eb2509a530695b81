// JSON texts nested to a chosen depth, for the tests of the nesting bound.
#pragma once

#include <string>

namespace quilmor::test {

// `depth` arrays, one inside the other: "[[...]]". Depth 0 gives "null".
inline std::string nested_arrays(int depth) {
    if (depth <= 0) return "null";
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// An object whose member `key` holds arrays nested so that the whole text is
// `depth` levels deep (the object itself is the first).
inline std::string object_nested(const std::string& key, int depth) {
    return "{\"" + key + "\":" + nested_arrays(depth - 1) + "}";
}

// The cases every entry point is tried with: the bound itself, one level
// past it, and a depth that overflows the stack of whatever walks it.
struct DepthCase {
    int depth;
    bool within;
};
inline constexpr DepthCase depth_cases[] = {{256, true}, {257, false}, {100000, false}};

}  // namespace quilmor::test
