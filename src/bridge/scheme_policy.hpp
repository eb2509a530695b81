// What the quilmor://app/ scheme answers, apart from the web engine: which
// requests are refused and with what status, the content type of each file,
// and the content-security policy of our documents. shell/scheme.cpp serves what
// these rules decide.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quilmor::bridge {

// The answer to one request: a file of the embedded document to serve, or a
// refusal. The reason is the status text and, for a refusal, the body too,
// so that the refusal is readable when someone opens the address directly.
struct SchemeRoute {
    unsigned status = 200;
    std::string_view reason = "OK";
    std::string file;  // "/index.html"; empty unless status is 200
};

// `method` and `origin` as the request carries them, absent when it does not
// name them; `path` already percent-decoded. Only GET is served; a request
// that names an origin must come from our own documents, so a game in a
// frame (or any page that got hold of the address) reads nothing. The bare
// origin and "/" serve the document itself.
SchemeRoute route_request(std::optional<std::string_view> method, std::optional<std::string_view> origin,
                          std::string_view uri, std::string_view path);

// The policy of our documents. frame-src lists exactly what the player page
// may embed: the store's browser-game origin and local test servers.
std::string content_security_policy();

// The MIME type of a file ("text/css" for "/style.css"), octet-stream when
// unknown. A bare type: WebKit compares it whole, so a charset parameter
// makes it refuse a style sheet. Our files are UTF-8, which the page declares
// and which scripts and style sheets default to.
std::string_view content_type_for(std::string_view path);

}  // namespace quilmor::bridge
