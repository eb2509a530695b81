// What an install says when the store's answer about a game cannot be used,
// and the path by which it asks: the identifier text is for identifiers only,
// and every slug reaches the store as one path segment.

#include <gtest/gtest.h>

#include <string>

#include "support/deep_json.hpp"
#include "support/polling.hpp"
#include "support/recording_server.hpp"
#include "support/test_app.hpp"

using namespace quilmor;
using namespace quilmor::test;
using Json = nlohmann::ordered_json;

namespace {

// The store answers 404 to every game it does not know, and these to the one it does.
void answer_manifest(const std::string& kind, httplib::Response& res) {
    if (kind == "not json") {
        reply_json(res, 200, "<html>maintenance</html>");
    } else if (kind == "cut off") {
        // The status line and the first bytes, then the connection closes.
        res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
            sink.write("{\"buildId\":", 11);
            return false;
        });
    } else if (kind == "deep") {
        reply_json(res, 200, object_nested("buildId", 100000));
    }
}

// Installs `slug` and returns the message of its final event.
std::string install_message(TestApp& t, const std::string& slug) {
    Json args = Json::object();
    args["slug"] = slug;
    args["meta"] = nullptr;
    const auto a = t.call("install", args.dump());
    EXPECT_TRUE(a.ok) << a.text;
    std::string message = "(no final event)";
    EXPECT_TRUE(t.events.wait_for([&](const std::vector<RecordedEvent>& events) {
        for (const auto& e : events) {
            const Json p = Json::parse(e.payload);
            if (e.name == "install-progress" && p["phase"] == "error") {
                message = p["message"].get<std::string>();
                return true;
            }
        }
        return false;
    }));
    EXPECT_TRUE(wait_until([&] { return !t.app->jobs.state(slug); }));
    return message;
}

}  // namespace

TEST(ManifestAnswer, EachFailureSaysWhatWentWrongAndSlugsArriveAsOneSegment) {
    const std::string unreadable = "The store’s answer about this game could not be read – try again.";
    const struct {
        const char* what;
        std::string slug;
        const char* kind;  // how the store answers for this slug
        std::string path;  // the path that reaches the store's handler; "" for none
        std::string message;
    } cases[] = {
        {"a body that is not JSON", "ember", "not json", "/api/launcher/games/ember/manifest?platform=LINUX",
         unreadable},
        {"an answer cut off after its status line", "ember", "cut off",
         "/api/launcher/games/ember/manifest?platform=LINUX", unreadable},
        {"a manifest nested 100,000 deep", "ember", "deep", "/api/launcher/games/ember/manifest?platform=LINUX",
         unreadable},
        {"a slug with a space", "my game", "", "/api/launcher/games/my%20game/manifest?platform=LINUX",
         "Game not found"},
        // The test server's library answers 400 itself to a path that
        // decodes to a line break, so no handler records it.
        {"a slug with a line break", "two\nlines", "", "", "Could not get the download"},
        {"a slug with encoded dots and a slash", "%2e%2e%2fadmin", "",
         "/api/launcher/games/%252e%252e%252fadmin/manifest?platform=LINUX", "Game not found"},
        {"a slug with a question mark", "a?platform=X", "",
         "/api/launcher/games/a%3Fplatform%3DX/manifest?platform=LINUX", "Game not found"},
    };
    for (const auto& c : cases) {
        RecordingServer server([&](const SeenRequest& req, httplib::Response& res) {
            if (req.path.starts_with("/api/launcher/games/ember/")) {
                answer_manifest(c.kind, res);
            } else {
                reply_json(res, 404, R"({"error":"Game not found"})");
            }
        });
        TestApp t;
        t.env.set("QUILMOR_API", server.base_url());
        EXPECT_EQ(install_message(t, c.slug), c.message) << c.what;
        const auto seen = server.seen();
        if (c.path.empty()) continue;
        ASSERT_EQ(seen.size(), 1u) << c.what;
        EXPECT_EQ(seen[0].path, c.path) << c.what;
    }
}
