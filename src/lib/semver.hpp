// Semantic versions (2.0.0): which strings are one, and how two are ordered.
#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace quilmor::lib {

// Whether the text is a semantic version: three numbers without leading
// zeros, then an optional pre-release and build metadata.
bool is_semantic_version(std::string_view text);

// Orders two semantic versions (2.0.0 precedence rules: pre-releases before
// the release, build metadata ignored). Nothing when either is not one.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

}  // namespace quilmor::lib
