/*
 * Copies libarchive's error text into a string of its own, or the caller's fallback when there is
 * none.
 */
#include "install/unpack_sources.hpp"

namespace quilmor::install::unpack {

namespace fs = std::filesystem;
using os::UniqueFd;

std::string archive_error(archive* a, std::string_view fallback) {
    const char* text = archive_error_string(a);
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace quilmor::install::unpack
