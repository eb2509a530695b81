/*
 * Works out the launcher's folders from environment variables, falling back step by step to the
 * home folder. data_dir and config_dir try an XDG variable before home_dir, while
 * default_library_dir goes from its own variable straight to the home folder. Nothing here creates
 * a folder or checks that one exists.
 */
#include "os/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "os/config.hpp"
#include "os/env.hpp"

namespace quilmor::os {

namespace fs = std::filesystem;

namespace {

// XDG base directories must be absolute; a relative value is to be ignored.
std::optional<fs::path> xdg_dir(const char* name) {
    auto v = env_text(name);
    if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
    return fs::path(*v);
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (auto h = env_text("HOME"); h && !h->empty()) return fs::path(*h);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit; 16 KiB is used then.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // A user without an entry gives 0 with a null result, so both are tested.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
        // pw_dir points into buf, so the path takes its own copy before buf goes.
        return fs::path(result->pw_dir);
    }
    return std::nullopt;
}

std::optional<fs::path> data_dir() {
    if (auto v = env_text("QUILMOR_DATA_DIR")) return fs::path(*v);
    if (auto x = xdg_dir("XDG_DATA_HOME")) return *x / std::string(config::app_id);
    if (auto h = home_dir()) return *h / ".local" / "share" / std::string(config::app_id);
    return std::nullopt;
}

fs::path default_library_dir(const fs::path& data_dir) {
    if (auto v = env_text("QUILMOR_LIBRARY_DIR")) return fs::path(*v);
    auto home = home_dir();
    return (home ? *home : data_dir) / "Quilmor Games";
}

std::optional<fs::path> config_dir() {
    if (auto x = xdg_dir("XDG_CONFIG_HOME")) return *x / std::string(config::app_id);
    if (auto h = home_dir()) return *h / ".config" / std::string(config::app_id);
    return std::nullopt;
}

}  // namespace quilmor::os
