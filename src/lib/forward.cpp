/*
 * Writes and reads the one-line JSON messages of the instance socket. Requests go out through
 * request_line and come back through parse_request, which accepts exactly the members each op
 * needs and names the reason when it refuses. Answers are built by the small line functions and
 * read by parse_answer, which ignores extra members and returns nothing for a line it cannot use.
 * Arguments, event payloads and results travel as JSON text inside a string, so this code passes
 * them on without interpreting their content.
 */
#include "lib/forward.hpp"

#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "os/text.hpp"
#include "store/json_read.hpp"

namespace quilmor::lib::forward {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t max_command_name = 64;
// A JSON number holds integers exactly up to here.
constexpr uint64_t max_id = (uint64_t{1} << 53) - 1;

Error malformed(std::string_view why) { return fail("Malformed request: " + std::string(why)); }

// Exactly these members, no others.
bool has_members(const Json& object, std::initializer_list<std::string_view> names) {
    // Equal size plus each name present leaves no room for an extra member: {"op":"show","x":1}
    // has two members against one name and fails. This holds as long as the names passed in differ
    // from each other.
    if (object.size() != names.size()) return false;
    for (const auto name : names) {
        if (!object.contains(name)) return false;
    }
    return true;
}

// Lengths 1 to 64 pass. Capitals, spaces and bytes outside ASCII fail, so "wine_runner" is
// accepted and "Wine" is not.
bool is_command_name(std::string_view name) {
    if (name.empty() || name.size() > max_command_name) return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// JSON escapes a line break inside a string, so the one added here is what ends the message for
// the reader.
std::string line_of(const Json& value) { return store::dump_compact(value) + "\n"; }

}  // namespace

// The length is tested before parsing, so an oversized line costs no parse. After that, op alone
// decides which members are required.
Result<Request> parse_request(std::string_view line) {
    if (line.size() > max_request_bytes) return malformed("too long");
    // Every object must be exactly well-formed: no key twice at any depth.
    const auto parsed = store::parse_strict(line);
    if (!parsed || !parsed->is_object()) return malformed("not one JSON object");
    const Json& j = *parsed;
    const auto op_it = j.find("op");
    if (op_it == j.end() || !op_it->is_string()) return malformed("no op");
    const auto op = op_it->get<std::string>();
    if (op == "show" || op == "hello") {
        if (!has_members(j, {"op"})) return malformed("unexpected members");
        return op == "show" ? Request{Show{}} : Request{Hello{}};
    }
    if (op == "link") {
        // has_members must come first: j is const, and indexing a const JSON object by a key it
        // lacks is undefined behaviour. The call branch below depends on the same order.
        if (!has_members(j, {"op", "url"}) || !j["url"].is_string()) return malformed("a link needs its url");
        return Request{OpenLink{j["url"].get<std::string>()}};
    }
    if (op == "call") {
        if (!has_members(j, {"op", "id", "window", "command", "args"})) return malformed("unexpected members");
        const Json& id = j["id"];
        // The largest id accepted is 9007199254740991. A negative number or a fraction such as 1.5
        // is not stored as unsigned and is refused too.
        if (!id.is_number_unsigned() || id.get<uint64_t>() > max_id) return malformed("bad id");
        if (!j["window"].is_string() || !j["command"].is_string() || !j["args"].is_string()) {
            return malformed("window, command and args are text");
        }
        Call call{id.get<uint64_t>(), j["window"].get<std::string>(), j["command"].get<std::string>(),
                  j["args"].get<std::string>()};
        if (!is_command_name(call.command)) return malformed("bad command name");
        // To the strict parse of the line, args was just a string, so the depth of the JSON inside
        // it has not been looked at until here.
        if (!os::json_nesting_within(call.args_json)) return malformed("arguments nested too deep");
        return Request{std::move(call)};
    }
    return malformed("unknown op");
}

// The counterpart of parse_request: the members written for each type must match the has_members
// list there exactly, or the receiver refuses the line. A Call with id 7 and arguments {} becomes
// a line with "id":7 and "args":"{}", the latter as a string.
std::string request_line(const Request& request) {
    Json j = Json::object();
    std::visit(
        [&j](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Show>) {
                j["op"] = "show";
            } else if constexpr (std::is_same_v<T, Hello>) {
                j["op"] = "hello";
            } else if constexpr (std::is_same_v<T, OpenLink>) {
                j["op"] = "link";
                j["url"] = r.url;
            } else {
                j["op"] = "call";
                j["id"] = r.id;
                j["window"] = r.window;
                j["command"] = r.command;
                j["args"] = r.args_json;
            }
        },
        request);
    return line_of(j);
}

std::string ok_line() { return "{\"op\":\"ok\"}\n"; }
std::string alive_line() { return "{\"op\":\"alive\"}\n"; }

std::string error_line(std::string_view message) {
    return line_of(Json{{"op", "error"}, {"message", std::string(message)}});
}

// The payload goes in as a string and not as nested JSON: {"a":1} is sent as "{\"a\":1}", and
// parse_answer hands the same text back.
std::string event_line(std::string_view name, std::string_view payload_json) {
    return line_of(Json{{"op", "event"}, {"name", std::string(name)}, {"payload", std::string(payload_json)}});
}

std::string reply_line(uint64_t id, bool ok, std::string_view text) {
    return line_of(Json{{"op", "reply"}, {"id", id}, {"ok", ok}, {"text", std::string(text)}});
}

// Looser than parse_request: an error without a message still counts as a Failure with an empty
// text, but an event or reply lacking a part is dropped, since it could not be delivered or
// matched to its call.
std::optional<Answer> parse_answer(std::string_view line) {
    const auto parsed = store::parse_strict(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& j = *parsed;
    const std::string op = store::member_text_or_empty(j, "op");
    if (op == "ok") return Answer{Ok{}};
    if (op == "alive") return Answer{Alive{}};
    if (op == "error") return Answer{Failure{store::member_text_or_empty(j, "message")}};
    if (op == "event") {
        auto name = store::member_text(j, "name");
        auto payload = store::member_text(j, "payload");
        if (!name || !payload) return std::nullopt;
        return Answer{Event{std::move(*name), std::move(*payload)}};
    }
    if (op == "reply") {
        const auto id = j.find("id");
        const auto ok = j.find("ok");
        auto text = store::member_text(j, "text");
        // The tests against end() stand before each use of the iterator, so a missing member ends
        // the test before it is dereferenced.
        if (id == j.end() || !id->is_number_unsigned() || ok == j.end() || !ok->is_boolean() || !text) {
            return std::nullopt;
        }
        return Answer{Reply{id->get<uint64_t>(), ok->get<bool>(), std::move(*text)}};
    }
    return std::nullopt;
}

}  // namespace quilmor::lib::forward
