/*
 * Settles the address the launcher's requests start from, so a path beginning with "/" can follow
 * without doubling the slash.
 */
#include "api/api_base.hpp"

#include "os/config.hpp"
#include "os/env.hpp"

namespace quilmor::api {

std::string api_base() {
    std::string base = os::env_text("QUILMOR_API").value_or(std::string(config::store_origin));
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace quilmor::api
