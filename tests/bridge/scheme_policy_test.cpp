#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "bridge/scheme_policy.hpp"
#include "os/config.hpp"

using namespace quilmor;
using namespace quilmor::bridge;

TEST(SchemeRoute, ServesOnlyGetsFromOurOwnOrigin) {
    using std::nullopt;
    const struct {
        std::optional<std::string_view> method, origin;
        std::string_view uri, path;
        unsigned status;
        std::string file;
    } cases[] = {
        {"GET", nullopt, "quilmor://app/index.html", "/index.html", 200, "/index.html"},
        {nullopt, nullopt, "quilmor://app/assets/app.js", "/assets/app.js", 200, "/assets/app.js"},
        // The bare origin and its root are the document.
        {"GET", nullopt, "quilmor://app", "", 200, "/index.html"},
        {"GET", nullopt, "quilmor://app/", "/", 200, "/index.html"},
        {"GET", "quilmor://app", "quilmor://app/style.css", "/style.css", 200, "/style.css"},
        // Writing methods are refused before anything else is looked at.
        {"POST", "quilmor://app", "quilmor://app/index.html", "/index.html", 405, ""},
        {"get", nullopt, "quilmor://app/index.html", "/index.html", 405, ""},
        {"HEAD", nullopt, "quilmor://app/index.html", "/index.html", 405, ""},
        // A game in a frame, a sandboxed frame ("null"), or any other page.
        {"GET", "https://play.quilmor.gg", "quilmor://app/index.html", "/index.html", 403, ""},
        {"GET", "null", "quilmor://app/index.html", "/index.html", 403, ""},
        {"GET", "quilmor://app/", "quilmor://app/index.html", "/index.html", 403, ""},
        {"GET", "", "quilmor://app/index.html", "/index.html", 403, ""},
        // Another host of our scheme is nothing of ours.
        {"GET", nullopt, "quilmor://other/index.html", "/index.html", 404, ""},
        {"GET", nullopt, "quilmor://application/index.html", "/index.html", 404, ""},
    };
    for (const auto& c : cases) {
        const SchemeRoute route = route_request(c.method, c.origin, c.uri, c.path);
        EXPECT_EQ(route.status, c.status) << c.uri << " " << c.method.value_or("-") << " " << c.origin.value_or("-");
        EXPECT_EQ(route.file, c.file) << c.uri;
        EXPECT_FALSE(route.reason.empty()) << c.uri;
    }
    EXPECT_EQ(route_request("PUT", nullopt, "quilmor://app/", "/").reason, "Method Not Allowed");
    EXPECT_EQ(route_request("GET", "null", "quilmor://app/", "/").reason, "Forbidden");
    EXPECT_EQ(route_request("GET", nullopt, "quilmor://x/", "/").reason, "Not Found");
}

TEST(ContentType, ByTheLastExtensionOfTheFileName) {
    const struct {
        std::string_view path;
        std::string_view type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/app-3F2A.js", "text/javascript"},
        {"/worker.mjs", "text/javascript"},
        // A bare type: WebKit refuses a style sheet whose type carries a charset.
        {"/style.css", "text/css"},
        {"/STYLE.CSS", "text/css"},
        {"/app.js.map", "application/json"},
        {"/data.json", "application/json"},
        {"/icons/logo.svg", "image/svg+xml"},
        {"/a.png", "image/png"},
        {"/a.JPG", "image/jpeg"},
        {"/a.jpeg", "image/jpeg"},
        {"/a.webp", "image/webp"},
        {"/a.gif", "image/gif"},
        {"/favicon.ico", "image/x-icon"},
        {"/fonts/inter.woff2", "font/woff2"},
        {"/fonts/inter.woff", "font/woff"},
        {"/LICENSE.txt", "text/plain"},
        // Unknown, missing, or only in a folder's name.
        {"/archive.tar.gz", "application/octet-stream"},
        {"/README", "application/octet-stream"},
        {"/v1.2/README", "application/octet-stream"},
        {"/file.", "application/octet-stream"},
        {"/file.html5", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

namespace {

// The policy's directives by name, each with its sources; a directive named
// twice shows up as a count above one.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy,
                                                           std::map<std::string, int>& counts) {
    std::map<std::string, std::vector<std::string>> out;
    std::stringstream all(policy);
    std::string directive;
    while (std::getline(all, directive, ';')) {
        std::stringstream words(directive);
        std::string name, source;
        if (!(words >> name)) continue;
        ++counts[name];
        auto& sources = out[name];
        while (words >> source) sources.push_back(source);
    }
    return out;
}

}  // namespace

TEST(ContentSecurityPolicy, HoldsOurDocumentsToTheirOwnOrigin) {
    std::map<std::string, int> counts;
    const auto csp = directives(content_security_policy(), counts);
    using V = std::vector<std::string>;
    // No inline or evaluated script, and nothing else runs scripts.
    EXPECT_EQ(csp.at("script-src"), V{"'self'"});
    EXPECT_EQ(csp.at("default-src"), V{"'self'"});
    // The bridge is a message handler: the document talks to nobody.
    EXPECT_EQ(csp.at("connect-src"), V{"quilmor://app"});
    // The player's frame shows the store's games and local test servers only.
    EXPECT_EQ(csp.at("frame-src"), (V{std::string(config::games_origin), "http://localhost:*", "http://127.0.0.1:*"}));
    EXPECT_EQ(csp.at("frame-ancestors"), V{"'none'"});
    EXPECT_EQ(csp.at("base-uri"), V{"'none'"});
    EXPECT_EQ(csp.at("form-action"), V{"'none'"});
    EXPECT_EQ(csp.at("style-src"), (V{"'self'", "'unsafe-inline'"}));
    for (const auto& [name, n] : counts) EXPECT_EQ(n, 1) << name << " is given twice; browsers keep the first";
    for (const auto& [name, sources] : csp) {
        for (const auto& s : sources) {
            EXPECT_NE(s, "*") << name;
            EXPECT_NE(s, "'unsafe-eval'") << name;
            EXPECT_NE(s, "http:") << name;
        }
    }
}
