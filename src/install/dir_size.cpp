#include "install/dir_size.hpp"

#include <system_error>

namespace quilmor::install {

namespace fs = std::filesystem;

uint64_t dir_size(const fs::path& dir) {
    uint64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return 0;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            ec.clear();
            continue;
        }
        // symlink_status: a link is never followed, neither to a file nor to a folder.
        std::error_code sec;
        const auto st = it->symlink_status(sec);
        if (sec || !fs::is_regular_file(st)) continue;
        const auto size = it->file_size(sec);
        if (!sec) total += size;
    }
    return total;
}

}  // namespace quilmor::install
