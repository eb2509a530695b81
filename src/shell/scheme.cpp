#include "shell/scheme.hpp"

#include <libsoup/soup.h>

#include <array>
#include <utility>

#include "os/config.hpp"
#include "shell/bridge.hpp"

extern "C" GResource* quilmor_ui_get_resource(void);

namespace quilmor::shell {

namespace {

// WebKit's own description of the status is what the page sees; a short body
// makes the refusal readable when someone opens the address directly.
void finish_with_status(WebKitURISchemeRequest* request, guint status, const char* reason) {
    GBytes* body = g_bytes_new_static(reason, std::char_traits<char>::length(reason));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method != nullptr && g_strcmp0(method, "GET") != 0) {
        finish_with_status(request, 405, "Method Not Allowed");
        return;
    }
    // A request that names an origin must come from our own documents: a game
    // in a frame (or any page that got hold of the address) reads nothing.
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        const char* origin = soup_message_headers_get_one(headers, "Origin");
        if (origin != nullptr && std::string_view(origin) != app_origin) {
            finish_with_status(request, 403, "Forbidden");
            return;
        }
    }
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_uri(uri) && uri != app_origin) {
        finish_with_status(request, 404, "Not Found");
        return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    char* path = g_uri_unescape_string(raw_path != nullptr ? raw_path : "", nullptr);
    std::string file = path != nullptr ? path : "";
    g_free(path);
    if (file.empty() || file == "/") file = "/index.html";
    GBytes* bytes = embedded_file(file.c_str());
    if (bytes == nullptr) {
        finish_with_status(request, 404, "Not Found");
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    const std::string type(content_type_for(file));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Once a response has headers of its own, WebKit takes the type from
    // them, not from set_content_type(): without this line a style sheet is
    // served with no type and, under nosniff, ignored.
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, "quilmor", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quilmor");
    // Module scripts are fetched in CORS mode; without this WebKit refuses
    // them from a scheme it does not know.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quilmor");
}

std::string content_security_policy() {
    return "default-src 'self'; "
           "img-src 'self' https: data: blob:; "
           "media-src 'self' https:; "
           "style-src 'self' 'unsafe-inline'; "
           "font-src 'self' data:; "
           "script-src 'self'; "
           // The bridge is a message handler, not a network request: the
           // document needs no connection beyond its own origin.
           "connect-src " +
           std::string(app_origin) +
           "; "
           "frame-src " +
           std::string(config::games_origin) +
           " http://localhost:* http://127.0.0.1:*; "
           "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types = {{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
    }};
    const size_t dot = path.rfind('.');
    if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
        std::string ext(path.substr(dot));
        for (char& c : ext) c = static_cast<char>(g_ascii_tolower(c));
        for (const auto& [suffix, type] : types) {
            if (ext == suffix) return type;
        }
    }
    return "application/octet-stream";
}

GBytes* embedded_file(const char* path) {
    const std::string key = std::string("/app") + path;
    return g_resource_lookup_data(quilmor_ui_get_resource(), key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

GBytes* window_icon_png() {
    return g_resource_lookup_data(quilmor_ui_get_resource(), "/shell/quilmor.png", G_RESOURCE_LOOKUP_FLAGS_NONE,
                                  nullptr);
}

}  // namespace quilmor::shell
