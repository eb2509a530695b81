// The store service's base address, read afresh at every use.
#pragma once

#include <string>

namespace quilmor::api {

// QUILMOR_API when set and valid UTF-8, else the built-in origin; every
// trailing "/" removed, nothing else changed (an empty value stays empty).
std::string api_base();

}  // namespace quilmor::api
