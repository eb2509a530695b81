// The quilmor://app/ scheme: serves the interface document compiled into the
// executable, for GET only, with its content-security policy as a header.
// Called by WebKit on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace quilmor::shell {

// Registers the scheme on a web context and marks it secure, so that our
// pages are a secure context like an https: page would be.
void register_app_scheme(WebKitWebContext* context);

// The policy of our documents. frame-src lists exactly what the player page
// may embed: the store's browser-game origin and local test servers.
std::string content_security_policy();

// The MIME type of a file ("text/css" for "/style.css"), octet-stream when
// unknown. A bare type: WebKit compares it whole, so a charset parameter
// makes it refuse a style sheet. Our files are UTF-8, which the page declares
// and which scripts and style sheets default to.
std::string_view content_type_for(std::string_view path);

// A file of the embedded document ("/index.html"), or null.
GBytes* embedded_file(const char* path);

// The launcher's own icon as PNG bytes (never served to a document).
GBytes* window_icon_png();

}  // namespace quilmor::shell
