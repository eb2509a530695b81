/*
 * Checks the path of a call from a web page to a command and back: parsing the call text, refusing
 * wrong pages and oversized calls, running the command through the real dispatcher and task
 * runtime, and building the reply or event text for the relay in the page. The parsing and reply
 * tests use those functions directly. The call tests build a small set of commands that record the
 * window and thread they ran with, send one message and look at the answers collected. A failure
 * before the id is known is answered with the bare message, and a later one with a JSON reply
 * carrying the id.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "bridge/bridge.hpp"
#include "lib/dispatcher.hpp"
#include "lib/task_runtime.hpp"
#include "support/deep_json.hpp"

using namespace quilmor;
using namespace quilmor::bridge;
using Json = nlohmann::ordered_json;

namespace {

// The address calls come from unless a test gives another; the host "app" followed by a slash is
// what the refused addresses lack.
constexpr std::string_view our_page = "quilmor://app/index.html";

// The real dispatcher and runtime over a few commands of our own, which
// record what they saw.
struct Bridge {
    // The commands capture this, so the object must stay where it is; its mutex already rules out
    // copying and moving.
    Bridge() {
        using lib::ArgKind;
        using lib::Args;
        using lib::CallContext;
        using lib::Callers;
        using lib::Runs;
        // The only command here opened to the player window. The refusal tests use auth_poll for
        // the opposite case.
        table.add({"window_is_fullscreen",
                   Runs::Sync,
                   {},
                   [this](const Args&, const CallContext& call) -> Result<Json> {
                       std::lock_guard g(lock);
                       seen_window = std::string(call.window);
                       return Json(true);
                   },
                   Callers::MainAndPlayerWindows});
        // Returns its argument unchanged, so a test can compare what came through with what it
        // sent. With strict_keys a key given twice inside the settings is an error.
        table.add({"settings_set",
                   Runs::Sync,
                   {{"settings", ArgKind::Any, {}, /*strict_keys=*/true}},
                   [](const Args& a, const CallContext&) -> Result<Json> { return a["settings"]; }});
        table.add({"auth_poll",
                   Runs::Async,
                   {{"deviceCode", ArgKind::Text}},
                   [this](const Args& a, const CallContext& call) -> Result<Json> {
                       // This runs on a worker thread, so the recorded fields are written under
                       // the lock.
                       std::lock_guard g(lock);
                       worker = std::this_thread::get_id();
                       seen_window = std::string(call.window);
                       return a["deviceCode"];
                   }});
    }

    // Hands one message to the bridge as a window would, lets every task
    // finish, and returns every answer it got.
    std::vector<Answer> call(std::string_view payload, std::string_view window = "main",
                             std::string_view view_uri = our_page) {
        std::vector<Answer> answers;
        // The callback may run on a worker, hence the lock. It is the same mutex the commands
        // take, which cannot block itself, since a command has returned and released it before its
        // result is answered.
        handle_call(dispatcher, window, view_uri, payload, [&](Answer a) {
            std::lock_guard g(lock);
            answers.push_back(std::move(a));
        });
        // Must come before the return: the callback writes to the local list by reference, and a
        // task still running would reach it after it is gone. As this ends the runtime, each
        // Bridge is used for a single call.
        runtime.shutdown();
        return answers;
    }

    // The dispatcher is built from the table and the runtime, so both have to be declared before
    // it.
    lib::CommandTable table;
    lib::TaskRuntime runtime;
    lib::Dispatcher dispatcher{table, runtime};
    std::mutex lock;
    // The starting text marks a command that never ran; the refusal test looks for it unchanged.
    std::string seen_window = "(not run)";
    std::thread::id worker;
};

// EXPECT is used because ASSERT cannot stand in a function that returns a value. An answer without
// an id is plain text, so the parse would then throw and fail the test.
Json reply_of(const Answer& a) {
    EXPECT_TRUE(a.has_id) << a.text;
    return Json::parse(a.text);
}

}  // namespace

TEST(ParseCall, AcceptsTheShapeAndKeepsArgumentsAsSent) {
    const struct {
        std::string payload;
        std::string id, command, args;
    } cases[] = {
        {R"({"id":1,"cmd":"platform","args":{}})", "1", "platform", "{}"},
        // Order, white space and extra members do not matter.
        {" {\n \"args\" : { \"a\" : [1, {\"b\": 2}] } , \"x\": null, \"cmd\":\"api\",\"id\": 7 } ", "7", "api",
         R"({ "a" : [1, {"b": 2}] })"},
        // Braces and escaped quotes inside strings do not end the object early.
        {R"({"id":2,"cmd":"open_url","args":{"url":"}\"{]","n":"\\"}})", "2", "open_url",
         R"({"url":"}\"{]","n":"\\"})"},
        // A key twice inside the arguments reaches the dispatcher, which decides.
        {R"({"id":3,"cmd":"settings_set","args":{"a":1,"a":2}})", "3", "settings_set", R"({"a":1,"a":2})"},
        // The id is echoed as a JSON number.
        {R"({"id":-4.5e0,"cmd":"x","args":{}})", "-4.5", "x", "{}"},
        {R"({"id":1,"cmd":"caf\u00e9","args":{}})", "1", "café", "{}"},
    };
    for (const auto& c : cases) {
        auto call = parse_call(c.payload);
        // Stops here on failure, because the lines below read the parsed call.
        ASSERT_TRUE(call.ok()) << c.payload << ": " << call.error();
        EXPECT_EQ(call->id_json, c.id) << c.payload;
        EXPECT_EQ(call->command, c.command) << c.payload;
        EXPECT_EQ(call->args_json, c.args) << c.payload;
    }
}

TEST(ParseCall, RefusesMalformedCallsWithTheirReason) {
    const struct {
        std::string payload;
        std::string error;
    } cases[] = {
        {"", "The call is not valid JSON"},
        {"{\"id\":1,", "The call is not valid JSON"},
        {R"({"id":1,"cmd":"x","args":{}} trailing)", "The call is not valid JSON"},
        {"[1,\"x\",{}]", "The call must be a JSON object"},
        {"\"text\"", "The call must be a JSON object"},
        {R"({"cmd":"x","args":{}})", "The call’s id must be a number"},
        {R"({"id":"1","cmd":"x","args":{}})", "The call’s id must be a number"},
        {R"({"id":null,"cmd":"x","args":{}})", "The call’s id must be a number"},
        {R"({"id":1,"args":{}})", "The call’s cmd must be a string"},
        {R"({"id":1,"cmd":["x"],"args":{}})", "The call’s cmd must be a string"},
        {R"({"id":1,"cmd":"x"})", "The call’s args must be an object"},
        {R"({"id":1,"cmd":"x","args":[]})", "The call’s args must be an object"},
        {R"({"id":1,"cmd":"x","args":null})", "The call’s args must be an object"},
        {R"({"id":1,"cmd":"x","cmd":"y","args":{}})", "The call gives “cmd” twice"},
        // A key spelt with an escape is still the same key.
        {R"({"id":1,"\u0069d":2,"cmd":"x","args":{}})", "The call gives “id” twice"},
    };
    for (const auto& c : cases) {
        auto call = parse_call(c.payload);
        ASSERT_FALSE(call.ok()) << c.payload;
        EXPECT_EQ(call.error(), c.error) << c.payload;
    }
}

TEST(Replies, AreJsonTheRelayCanRead) {
    // Both arguments are JSON text already: the id "5" comes out as the number 5, and the result
    // as an object and not as a quoted string.
    EXPECT_EQ(Json::parse(reply_ok_json("5", R"({"a":[1,2]})")),
              Json::parse(R"({"id":5,"ok":true,"result":{"a":[1,2]}})"));
    // A command with nothing to say answers null, not an empty text.
    EXPECT_EQ(Json::parse(reply_ok_json("5", "")), Json::parse(R"({"id":5,"ok":true,"result":null})"));
    // Quotes, new lines and invalid UTF-8 in a message cannot break the reply.
    const Json error = Json::parse(reply_error_json("6", "say \"no\"\n\xff"));
    EXPECT_EQ(error["id"], 6);
    EXPECT_EQ(error["ok"], false);
    // The stray byte FF comes back as U+FFFD, which is EF BF BD in UTF-8. Left as it was, it would
    // have made the parse above throw.
    EXPECT_EQ(error["error"], "say \"no\"\n\xEF\xBF\xBD");
}

TEST(HandleCall, RefusesWhatIsNotOurOwnPageOrTooLargeWithoutRunningIt) {
    const std::string small = R"({"id":1,"cmd":"window_is_fullscreen","args":{}})";
    // Valid JSON for a known command, with a padding string that alone fills the limit. Only its
    // size can be the reason for the refusal.
    std::string huge = R"({"id":1,"cmd":"window_is_fullscreen","args":{"pad":")";
    huge += std::string(max_call_bytes, 'x') + "\"}}";
    const struct {
        std::string_view uri;
        std::string_view payload;
        std::string error;
    } cases[] = {
        {"https://play.quilmor.gg/game/", small, "Commands can only be called from Quilmor’s own pages"},
        {"quilmor://app", small, "Commands can only be called from Quilmor’s own pages"},
        {"quilmor://application/x", small, "Commands can only be called from Quilmor’s own pages"},
        {"", small, "Commands can only be called from Quilmor’s own pages"},
        {our_page, huge, "The call is too large (more than 16 MiB)"},
        {our_page, "{\"id\":1", "The call is not valid JSON"},
        {our_page, R"({"id":"one","cmd":"window_is_fullscreen","args":{}})", "The call’s id must be a number"},
    };
    for (const auto& c : cases) {
        Bridge b;
        const auto answers = b.call(c.payload, "main", c.uri);
        ASSERT_EQ(answers.size(), 1u) << c.uri;
        // Without a readable id the answer is the message alone; the relay
        // then settles the call by the id it can find.
        EXPECT_FALSE(answers[0].has_id) << c.uri;
        EXPECT_EQ(answers[0].text, c.error) << c.uri;
        // The small payload names a command that records its window, so the untouched marker
        // proves that it did not run.
        EXPECT_EQ(b.seen_window, "(not run)") << c.uri;
    }
}

TEST(HandleCall, RefusedAndUnknownCommandsAreAnsweredWithTheirId) {
    // These calls parse well, so the id is known and the refusal comes from the dispatcher. The
    // window "nobody" is refused even for the command that the player window may call.
    const struct {
        std::string_view window;
        std::string_view payload;
        std::string error;
    } cases[] = {
        {"main", R"({"id":11,"cmd":"no_such_command","args":{}})", lib::not_found_text("no_such_command")},
        // A launcher command this table does not hold.
        {"main", R"({"id":12,"cmd":"updater_check","args":{}})", lib::not_found_text("updater_check")},
        {"player", R"({"id":13,"cmd":"auth_poll","args":{"deviceCode":"d"}})",
         lib::not_allowed_text("auth_poll", "player")},
        {"nobody", R"({"id":14,"cmd":"window_is_fullscreen","args":{}})",
         lib::not_allowed_text("window_is_fullscreen", "nobody")},
        {"main", R"({"id":15,"cmd":"auth_poll","args":{}})",
         lib::argument_error_text("deviceCode", "auth_poll", "missing required argument")},
        // The arguments arrive as sent, so the dispatcher sees the key twice.
        {"main", R"({"id":16,"cmd":"settings_set","args":{"settings":{"a":1,"a":2}}})",
         lib::argument_error_text("settings", "settings_set", "a key is given twice")},
    };
    for (const auto& c : cases) {
        Bridge b;
        const auto answers = b.call(c.payload, c.window);
        ASSERT_EQ(answers.size(), 1u) << c.payload;
        const Json reply = reply_of(answers[0]);
        // The expected id is read from the payload itself, so each case states it once.
        EXPECT_EQ(reply["id"], Json::parse(c.payload)["id"]) << c.payload;
        EXPECT_EQ(reply["ok"], false) << c.payload;
        EXPECT_EQ(reply["error"], c.error) << c.payload;
        EXPECT_FALSE(reply.contains("result")) << c.payload;
    }
}

TEST(HandleCall, CallsNestedBeyondTheBoundAreMalformed) {
    // The call object and its args are the first two levels.
    const auto payload = [](int depth) {
        // Two levels are taken off for the call object and its args: for a depth of 10, 8 nested
        // arrays go into the settings.
        return R"({"id":31,"cmd":"settings_set","args":{"settings":)" + test::nested_arrays(depth - 2) + "}}";
    };
    for (const auto& c : test::depth_cases) {
        Bridge b;
        const auto answers = b.call(payload(c.depth));
        ASSERT_EQ(answers.size(), 1u) << c.depth;
        if (c.within) {
            const Json reply = reply_of(answers[0]);
            EXPECT_EQ(reply["ok"], true) << c.depth;
            // The command gives its argument back, so equal text shows that the deepest allowed
            // value survives both parsing and the reply.
            EXPECT_EQ(reply["result"].dump(), test::nested_arrays(c.depth - 2)) << c.depth;
        } else {
            // The whole call fails to parse, so its id is lost too and only the message comes
            // back.
            EXPECT_FALSE(answers[0].has_id) << c.depth;
            EXPECT_EQ(answers[0].text, "The call is not valid JSON") << c.depth;
        }
    }
}

TEST(HandleCall, ASynchronousCommandIsToldItsWindow) {
    Bridge b;
    const auto answers = b.call(R"({"id":21,"cmd":"window_is_fullscreen","args":{}})", "player");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(reply_of(answers[0]), Json::parse(R"({"id":21,"ok":true,"result":true})"));
    // Sent from "player" and not from the default "main", so a window name that was fixed
    // somewhere would show.
    EXPECT_EQ(b.seen_window, "player");
}

TEST(HandleCall, AnAsyncCommandAnswersOnceFromAWorker) {
    Bridge b;
    const auto answers = b.call(R"({"id":22,"cmd":"auth_poll","args":{"deviceCode":"abc"}})");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(reply_of(answers[0]), Json::parse(R"({"id":22,"ok":true,"result":"abc"})"));
    // The command stored the id of the thread it ran on, which must not be the thread that made
    // the call.
    EXPECT_NE(b.worker, std::this_thread::get_id());
    // The call context travels with the task to the worker.
    EXPECT_EQ(b.seen_window, "main");
}

namespace {

// The detail an event script hands the relay: its one argument is a JSON
// string literal holding the detail's text.
Json detail_of(const std::string& script) {
    const std::string head = "window.__quilmorEvent && window.__quilmorEvent(";
    EXPECT_TRUE(script.starts_with(head)) << script;
    EXPECT_TRUE(script.ends_with(");")) << script;
    // Cuts off the head and the closing ");", two characters, which leaves the literal alone.
    const Json literal = Json::parse(script.substr(head.size(), script.size() - head.size() - 2));
    EXPECT_TRUE(literal.is_string()) << script;
    // The second parse: the first turned the literal into text, and that text is itself a JSON
    // object.
    return Json::parse(literal.get<std::string>());
}

}  // namespace

TEST(EventScript, CarriesTheEventAsTextTheRelayParses) {
    // The quote and the closing script tag would break a script that pasted the name in without
    // escaping it.
    const std::string name = "install:progress\"</script>";
    const Json detail = detail_of(event_script(name, R"({"slug":"a\"b","done":0.5})"));
    EXPECT_EQ(detail["event"], name);
    EXPECT_EQ(detail["payload"], Json::parse(R"({"slug":"a\"b","done":0.5})"));

    // An empty payload arrives as null, in the same way as an empty command result.
    EXPECT_TRUE(detail_of(event_script("x", ""))["payload"].is_null());
}
