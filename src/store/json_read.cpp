/*
 * Reads JSON text strictly, puts syntax errors into words, and writes JSON back out as UTF-8. Both
 * parsing functions check the nesting of the raw text before the parser sees it, and both turn the
 * JSON library's exceptions into return values. The dump functions replace invalid UTF-8, and
 * to_lossy_utf8 borrows that behaviour by writing a string as JSON and parsing it back.
 */
#include "store/json_read.hpp"

#include <set>
#include <string>
#include <vector>

#include "os/env.hpp"
#include "os/text.hpp"

namespace quilmor::store {

// Repeated keys have to be caught during parsing, because the finished value holds only one of
// them.
std::optional<Json> parse_strict(std::string_view text, int min_depth) {
    // One frame per open container: the keys seen so far (objects only).
    struct Frame {
        bool is_object;
        std::set<std::string> keys;
    };
    std::vector<Frame> stack;
    bool duplicate = false;
    if (!os::json_nesting_within(text)) return std::nullopt;
    auto cb = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
        switch (event) {
            case Json::parse_event_t::object_start:
                stack.push_back({true, {}});
                break;
            case Json::parse_event_t::array_start:
                // Arrays get a frame too, so the stack's size gives the true depth and each end
                // event pops its own frame.
                stack.push_back({false, {}});
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!stack.empty()) stack.pop_back();
                break;
            case Json::parse_event_t::key:
                // The open object's depth is the stack's size less one. With min_depth 1,
                // {"a":{"x":1,"x":2}} has "a" at depth 0, which is not tracked, and the second "x"
                // at depth 1, which sets duplicate.
                if (!stack.empty() && stack.back().is_object && static_cast<int>(stack.size()) - 1 >= min_depth) {
                    if (!stack.back().keys.insert(parsed.get<std::string>()).second) duplicate = true;
                }
                break;
            case Json::parse_event_t::value:
                break;
        }
        // True keeps the element. False would drop it from the result without stopping the parse,
        // so a repeat is only noted here and refused afterwards.
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
        if (duplicate) return std::nullopt;
        return value;
    } catch (const Json::exception&) {
        // The base class is caught because a number such as 1e999 raises out_of_range, not
        // parse_error.
        return std::nullopt;
    }
}

std::optional<std::string> json_syntax_problem(std::string_view text) {
    if (!os::json_nesting_within(text)) {
        return "nested deeper than " + std::to_string(os::max_json_depth) + " levels";
    }
    try {
        const Json parsed =
            Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
        return parsed.is_discarded() ? std::optional<std::string>("not one JSON value") : std::nullopt;
    } catch (const Json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: REASON"
        // becomes "REASON (at line 1, column 2)": the reason first, without
        // the library's numbering.
        std::string what = e.what();
        if (const auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string::npos) {
            what.erase(0, end + 2);
        }
        if (what.starts_with("parse error ")) what.erase(0, std::string_view("parse error ").size());
        if (const auto colon = what.find(": "); what.starts_with("at ") && colon != std::string::npos) {
            what = what.substr(colon + 2) + " (" + what.substr(0, colon) + ")";
        }
        return what;
    } catch (const Json::out_of_range&) {
        // Well-formed JSON, with a number no double can hold.
        return std::string(number_too_large_text);
    } catch (const Json::exception&) {
        return std::string("not one JSON value we can read");
    }
}

std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<std::string> member_text(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string member_text_or_empty(const Json& object, std::string_view key) {
    return member_text(object, key).value_or(std::string());
}

std::string to_lossy_utf8(std::string_view bytes) {
    if (os::is_valid_utf8(bytes)) return std::string(bytes);
    // Let the JSON writer do the replacement: it knows UTF-8 well enough.
    const std::string quoted = Json(std::string(bytes)).dump(-1, ' ', false, Json::error_handler_t::replace);
    // Parsing undoes the quotes and escapes the writer added, so only the invalid bytes differ
    // from the input.
    return Json::parse(quoted).get<std::string>();
}

}  // namespace quilmor::store
