/*
 * Splits a call's JSON text into its id, command and arguments, hands them to the dispatcher, and
 * builds the texts and scripts that go back to the page. A payload is first checked as a whole by
 * the JSON library; the small skip functions then walk the same text by index, relying on that
 * check. This way the arguments travel as a slice of the original text and are not rebuilt from a
 * parsed tree. Replies and events are assembled by joining strings, so pieces passed as JSON must
 * already be valid, while plain messages are escaped here.
 */
#include "bridge/bridge.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "os/text.hpp"
#include "store/json_read.hpp"

namespace quilmor::bridge {

namespace {

using Json = nlohmann::ordered_json;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives s.size() when nothing but space is left, so callers test the index before reading at it.
size_t skip_space(std::string_view s, size_t i) {
    while (i < s.size() && is_space(s[i])) ++i;
    return i;
}

// End of the string literal starting at s[i] == '"'. The text is known to be
// valid JSON, so escapes only need skipping.
size_t skip_string(std::string_view s, size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return s.size();
}

// Returns the index just past the value at i. Strings and bracketed values end at their own
// closing mark; a number, true, false or null ends at a comma, a closing bracket, space or the end
// of the text.
size_t skip_value(std::string_view s, size_t i) {
    if (i >= s.size()) return i;
    if (s[i] == '"') return skip_string(s, i);
    if (s[i] == '{' || s[i] == '[') {
        int depth = 0;
        while (i < s.size()) {
            const char c = s[i];
            // Strings are jumped over whole, so a bracket inside one, as in {"a":"}"}, does not
            // change the depth.
            if (c == '"') {
                i = skip_string(s, i);
                continue;
            }
            // One counter serves both kinds of bracket, because valid JSON always pairs them. For
            // [1,{"a":2}] the depth goes 1, 2, 1, 0, and the index after the last bracket is
            // returned.
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                --depth;
                if (depth == 0) return i + 1;
            }
            ++i;
        }
        return i;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_space(s[i])) ++i;
    return i;
}

// The result includes its quotes and can be pasted straight into JSON or a script. Bytes that are
// not valid UTF-8 are replaced, where the library's default would throw.
std::string dump_string(std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

bool is_app_uri(std::string_view uri) { return uri.starts_with(app_prefix); }

Result<Call> parse_call(std::string_view payload) {
    // The nesting test runs first, so text it turns down never reaches the parser. Passing both
    // tests is what lets the loop below step over colons and commas unchecked.
    if (!os::json_nesting_within(payload) || !Json::accept(payload)) return fail("The call is not valid JSON");
    size_t i = skip_space(payload, 0);
    if (i >= payload.size() || payload[i] != '{') return fail("The call must be a JSON object");
    std::set<std::string, std::less<>> seen;
    std::string_view id_text, cmd_text, args_text;
    i = skip_space(payload, i + 1);
    while (i < payload.size() && payload[i] != '}') {
        const size_t key_end = skip_string(payload, i);
        const std::string key = Json::parse(payload.substr(i, key_end - i)).get<std::string>();
        if (!seen.insert(key).second) return fail("The call gives “" + key + "” twice");
        i = skip_space(payload, key_end) + 1;  // past ':'
        i = skip_space(payload, i);
        const size_t value_end = skip_value(payload, i);
        const std::string_view value = payload.substr(i, value_end - i);
        if (key == "id") id_text = value;
        if (key == "cmd") cmd_text = value;
        if (key == "args") args_text = value;
        i = skip_space(payload, value_end);
        if (i < payload.size() && payload[i] == ',') i = skip_space(payload, i + 1);
    }
    // An empty view means the key was absent, since a JSON value has at least one byte.
    if (id_text.empty() || !Json::parse(id_text).is_number()) return fail("The call’s id must be a number");
    Call call;
    // The number is written anew from its parsed value, so an id sent as 1e2 is echoed as 100.0.
    call.id_json = Json::parse(id_text).dump();
    if (cmd_text.empty() || cmd_text.front() != '"') return fail("The call’s cmd must be a string");
    call.command = Json::parse(cmd_text).get<std::string>();
    if (args_text.empty() || args_text.front() != '{') return fail("The call’s args must be an object");
    call.args_json = std::string(args_text);
    return call;
}

std::string reply_ok_json(std::string_view id_json, std::string_view result_json) {
    std::string out;
    // The fixed text takes 27 bytes, or 31 with the null for an empty result, so 32 avoids a
    // second allocation.
    out.reserve(result_json.size() + id_json.size() + 32);
    out += "{\"id\":";
    out += id_json;
    out += ",\"ok\":true,\"result\":";
    out += result_json.empty() ? std::string_view("null") : result_json;
    out += '}';
    return out;
}

std::string reply_error_json(std::string_view id_json, std::string_view message) {
    return "{\"id\":" + std::string(id_json) + ",\"ok\":false,\"error\":" + dump_string(message) + "}";
}

void handle_call(const lib::Dispatcher& dispatcher, std::string_view window, std::string_view view_uri,
                 std::string_view payload, std::function<void(Answer)> answer) {
    if (!is_app_uri(view_uri)) {
        answer({false, "Commands can only be called from Quilmor’s own pages"});
        return;
    }
    if (payload.size() > max_call_bytes) {
        answer({false, "The call is too large (more than 16 MiB)"});
        return;
    }
    auto call = parse_call(payload);
    if (!call) {
        answer({false, call.error()});
        return;
    }
    // The callback holds its own copy of the id and owns the answer function, because it may run
    // after this function has returned and its locals are gone.
    dispatcher.dispatch(window, call->command, call->args_json,
                        [id = call->id_json, answer = std::move(answer)](bool ok, std::string text) {
                            answer({true, ok ? reply_ok_json(id, text) : reply_error_json(id, text)});
                        });
}

// The event is encoded twice: first as a JSON object, then as a string literal, so the relay
// receives text. Without the relay's function in place, the script does nothing.
std::string event_script(std::string_view event, std::string_view payload_json) {
    std::string detail = "{\"event\":" + dump_string(event) + ",\"payload\":";
    detail += payload_json.empty() ? std::string_view("null") : payload_json;
    detail += '}';
    return "window.__quilmorEvent && window.__quilmorEvent(" + dump_string(detail) + ");";
}

// The text is cleared before the event goes out, so a listener that asks again while handling it
// gets nothing.
std::string first_answers_script(std::string_view answers_json) {
    return "(() => {\n"
           "  'use strict';\n"
           "  let text = " +
           dump_string(answers_json) +
           ";\n"
           "  window.addEventListener('quilmor:ask-first-answers', () => {\n"
           "    if (text === null) return;\n"
           "    const detail = text;\n"
           "    text = null;\n"
           "    window.dispatchEvent(new CustomEvent('quilmor:first-answers', { detail }));\n"
           "  });\n"
           "})();\n";
}

// A throw from postMessage becomes a rejected promise, so both kinds of failure end in one error
// reply. Its id is null unless a number leads the first 64 characters.
const char* relay_script() {
    return R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.quilmor;
  const deliver = (type, text) => window.dispatchEvent(new CustomEvent(type, { detail: text }));
  // Only for calls the native side could not read: find the id the document
  // put first, so that its promise still settles.
  const idOf = (text) => {
    if (typeof text !== 'string') return null;
    const m = /^\s*\{\s*"id"\s*:\s*(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)/.exec(text.slice(0, 64));
    return m ? Number(m[1]) : null;
  };
  window.addEventListener('quilmor:invoke', (event) => {
    const text = event.detail;
    let sent;
    try {
      sent = handler.postMessage(typeof text === 'string' ? text : null);
    } catch (error) {
      sent = Promise.reject(error);
    }
    sent.then(
      (reply) => deliver('quilmor:reply', reply),
      (error) => deliver('quilmor:reply', JSON.stringify({
        id: idOf(text), ok: false, error: String((error && error.message) || error),
      })));
  });
  Object.defineProperty(window, '__quilmorEvent', { value: (text) => deliver('quilmor:event', text) });
})();
)JS";
}

}  // namespace quilmor::bridge
