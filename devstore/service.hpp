// The HTTP face of the store: routes every launcher API call, the build
// downloads and the web pages to World and Pages, and applies the options that
// inject faults (--fail, --delay-ms, --drop-after, --ignore-range).
#pragma once

#include <httplib.h>

#include "options.hpp"
#include "pages.hpp"
#include "world.hpp"

namespace quilmor::devstore {

// `world`, `pages` and `options` must outlive the server.
void install_routes(httplib::Server& server, World& world, const Pages& pages, const Options& options);

}  // namespace quilmor::devstore
