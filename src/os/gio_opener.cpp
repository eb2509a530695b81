#include "os/gio_opener.hpp"

#include <gio/gio.h>

namespace quilmor::os {

namespace {

bool launch(const char* uri) {
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return ok;
}

}  // namespace

bool GioOpener::open_url(const std::string& url) { return launch(url.c_str()); }

bool GioOpener::open_path(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    const bool ok = launch(uri);
    g_free(uri);
    g_object_unref(file);
    return ok;
}

}  // namespace quilmor::os
