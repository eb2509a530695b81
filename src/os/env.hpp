// Reading the process environment. A variable that is set but is not valid
// UTF-8 counts as unset everywhere in the launcher.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quilmor::os {

bool is_valid_utf8(std::string_view text);

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace quilmor::os
