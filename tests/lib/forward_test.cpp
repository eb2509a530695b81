/*
 * Checks the line format of lib::forward, in which a request or an answer travels as one line of
 * JSON. Writers end the line with a newline and parsers are given it without one, so the round
 * trips strip it in between. Bad lines must give an error in place of a value.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/forward.hpp"

using namespace quilmor;
namespace fwd = lib::forward;

// Every request a client makes comes back as itself through its own line.
TEST(Forward, RequestsReadBackAsWritten) {
    // The last id is 2^53 - 1 = 9007199254740991, the largest one accepted; the next number up is
    // among the refused lines below.
    const fwd::Request requests[] = {
        fwd::Show{},
        fwd::Hello{},
        fwd::OpenLink{"quilmor://game/neon"},
        fwd::Call{7, "main", "install", R"({"slug":"neon","meta":null})"},
        // Arguments travel as the caller wrote them, even when they do not parse: the
        // dispatcher answers them as it answers a window.
        fwd::Call{(uint64_t{1} << 53) - 1, "player", "settings_get", "{not json"},
    };
    for (const auto& request : requests) {
        std::string line = fwd::request_line(request);
        ASSERT_EQ(line.back(), '\n');
        line.pop_back();
        const auto parsed = fwd::parse_request(line);
        ASSERT_TRUE(parsed) << line << ": " << parsed.error();
        // Writing the parsed request again compares its kind and its written fields at once, with
        // no need for an equality operator on each type.
        EXPECT_EQ(fwd::request_line(*parsed), fwd::request_line(request));
    }
}

TEST(Forward, MalformedRequestsAreRefusedWithAReason) {
    // The url alone already has max_request_bytes characters, so the text around it pushes the
    // line over the limit.
    const std::string too_long = R"({"op":"link","url":")" + std::string(fwd::max_request_bytes, 'a') + R"("})";
    const std::string deep =
        R"({"op":"call","id":1,"window":"main","command":"x","args":")" + std::string(2000, '[') + R"("})";
    // Refusals go beyond bad JSON: an extra or repeated member, a second object on the line, a
    // negative or fractional id, a command name with a capital or a path in it, and args given as
    // an object instead of a string holding text.
    const std::string cases[] = {
        "",
        "show",
        "[]",
        "null",
        R"({})",
        R"({"op":"shows"})",
        R"({"op":1})",
        R"({"op":"show","extra":1})",
        R"({"op":"show"} {"op":"show"})",
        R"({"op":"show","op":"hello"})",
        R"({"op":"link"})",
        R"({"op":"link","url":5})",
        R"({"op":"call","id":1,"window":"main","command":"install"})",
        R"({"op":"call","id":-1,"window":"main","command":"install","args":"{}"})",
        R"({"op":"call","id":1.5,"window":"main","command":"install","args":"{}"})",
        R"({"op":"call","id":9007199254740992,"window":"main","command":"install","args":"{}"})",
        R"({"op":"call","id":1,"window":"main","command":"Install","args":"{}"})",
        R"({"op":"call","id":1,"window":"main","command":"../x","args":"{}"})",
        R"({"op":"call","id":1,"window":"main","command":"","args":"{}"})",
        R"({"op":"call","id":1,"window":"main","command":"install","args":{}})",
        R"({"op":"call","id":1,"window":null,"command":"install","args":"{}"})",
        too_long,
        deep,
    };
    for (const auto& line : cases) {
        const auto parsed = fwd::parse_request(line);
        EXPECT_FALSE(parsed) << line.substr(0, 80);
        // Searching backwards from position 0 can match only at the start, so 0 means the prefix
        // is there. The condition matters because EXPECT_FALSE does not stop the test, and a
        // parsed line has no error to read.
        if (!parsed) EXPECT_EQ(parsed.error().rfind("Malformed request: ", 0), 0u) << parsed.error();
    }
}

TEST(Forward, AnswersReadBackAsWritten) {
    auto strip = [](std::string line) {
        line.pop_back();
        return line;
    };
    EXPECT_TRUE(std::holds_alternative<fwd::Ok>(*fwd::parse_answer(strip(fwd::ok_line()))));
    EXPECT_TRUE(std::holds_alternative<fwd::Alive>(*fwd::parse_answer(strip(fwd::alive_line()))));
    // std::get throws when the line was read as another kind of answer, so the kind is checked
    // along with the text.
    EXPECT_EQ(std::get<fwd::Failure>(*fwd::parse_answer(strip(fwd::error_line("no")))).message, "no");
    const auto event =
        std::get<fwd::Event>(*fwd::parse_answer(strip(fwd::event_line("install-progress", "{\"a\":1}"))));
    EXPECT_EQ(event.name, "install-progress");
    EXPECT_EQ(event.payload_json, "{\"a\":1}");
    // A reply's text may hold new lines; the line it travels in does not.
    const std::string line = fwd::reply_line(3, false, "two\nlines");
    // The first newline found must be the last character, which proves that the one inside the
    // text was escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const auto reply = std::get<fwd::Reply>(*fwd::parse_answer(strip(line)));
    EXPECT_EQ(reply.id, 3u);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "two\nlines");
    // A reply without its `ok` and `text` members is refused, not filled in with defaults.
    EXPECT_FALSE(fwd::parse_answer("{\"op\":\"reply\",\"id\":1}"));
    EXPECT_FALSE(fwd::parse_answer("garbage"));
}
