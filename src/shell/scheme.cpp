#include "shell/scheme.hpp"

#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <string_view>

#include "bridge/scheme_policy.hpp"

extern "C" GResource* quilmor_ui_get_resource(void);

namespace quilmor::shell {

namespace {

void finish(WebKitURISchemeRequest* request, GBytes* body, const bridge::SchemeRoute& route, const char* type,
            SoupMessageHeaders* headers) {
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    const std::string reason(route.reason);
    webkit_uri_scheme_response_set_status(response, route.status, reason.c_str());
    webkit_uri_scheme_response_set_content_type(response, type);
    // The response takes the headers over.
    if (headers != nullptr) webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// WebKit's own description of the status is what the page sees; a short body
// makes the refusal readable when someone opens the address directly.
void refuse(WebKitURISchemeRequest* request, const bridge::SchemeRoute& route) {
    g_autoptr(GBytes) body = g_bytes_new(route.reason.data(), route.reason.size());
    finish(request, body, route, "text/plain", nullptr);
}

std::optional<std::string_view> optional_text(const char* text) {
    return text != nullptr ? std::optional<std::string_view>(text) : std::nullopt;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = request_headers != nullptr ? soup_message_headers_get_one(request_headers, "Origin") : nullptr;
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    g_autofree char* path = g_uri_unescape_string(raw_path != nullptr ? raw_path : "", nullptr);
    bridge::SchemeRoute route =
        bridge::route_request(optional_text(webkit_uri_scheme_request_get_http_method(request)), optional_text(origin),
                              webkit_uri_scheme_request_get_uri(request), path != nullptr ? path : "");
    if (route.status != 200) {
        refuse(request, route);
        return;
    }
    g_autoptr(GBytes) bytes = embedded_file(route.file.c_str());
    if (bytes == nullptr) {
        refuse(request, {404, "Not Found", {}});
        return;
    }
    const std::string type(bridge::content_type_for(route.file));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Once a response has headers of its own, WebKit takes the type from
    // them, not from set_content_type(): without this line a style sheet is
    // served with no type and, under nosniff, ignored.
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", bridge::content_security_policy().c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    finish(request, bytes, route, type.c_str(), headers);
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

GBytes* embedded_file(const char* path) {
    const std::string key = std::string("/app") + path;
    return g_resource_lookup_data(quilmor_ui_get_resource(), key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

GBytes* window_icon_png() {
    return g_resource_lookup_data(quilmor_ui_get_resource(), "/shell/quilmor.png", G_RESOURCE_LOOKUP_FLAGS_NONE,
                                  nullptr);
}

}  // namespace quilmor::shell
