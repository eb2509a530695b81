// The quilmor://app/ scheme: serves the interface document compiled into the
// executable, as scheme_policy.hpp decides, with the content-security policy
// as a header. Called by WebKit on the main thread.
#pragma once

#include <webkit2/webkit2.h>

namespace quilmor::shell {

// Registers the scheme on a web context and marks it secure, so that our
// pages are a secure context like an https: page would be.
void register_app_scheme(WebKitWebContext* context);

// A file of the embedded document ("/index.html"), or null. The caller owns
// the bytes.
GBytes* embedded_file(const char* path);

// The launcher's own icon as PNG bytes (never served to a document). The
// caller owns the bytes.
GBytes* window_icon_png();

}  // namespace quilmor::shell
