/*
 * Hands URLs and local paths to GIO as URIs through one shared helper, which turns a GError into a
 * failed Status.
 */
#include "os/gio_opener.hpp"

#include <gio/gio.h>

namespace quilmor::os {

namespace {

Status launch(const char* uri) {
    g_autoptr(GError) error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return ok_status();
    return fail(error != nullptr && error->message != nullptr ? error->message : "");
}

}  // namespace

bool GioOpener::open_url(const std::string& url) { return launch(url.c_str()).ok(); }

Status GioOpener::open_path(const std::filesystem::path& path) {
    // GIO launches by URI, so the path becomes a file URI first, with special characters such as
    // spaces escaped.
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autofree char* uri = g_file_get_uri(file);
    return launch(uri);
}

}  // namespace quilmor::os
