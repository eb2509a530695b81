// Reading the process environment. A variable that is set but is not valid
// UTF-8 counts as unset everywhere in the launcher.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quilmor::os {

bool is_valid_utf8(std::string_view text);

// Decodes the code point that starts at byte `at` and moves `at` past it.
// None (and `at` unchanged) when the bytes there are not well-formed UTF-8:
// cut short, overlong, a surrogate or past U+10FFFF.
std::optional<char32_t> next_code_point(std::string_view text, size_t& at);

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace quilmor::os
