// Strict JSON reading for the launcher's own records: the files and the
// records the interface sends must be exactly well-formed, with no key twice.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quilmor::store {

using Json = nlohmann::ordered_json;

// Parses text as one JSON value with only whitespace after it. Objects nested
// at `min_depth` or deeper (the top-level value is depth 0) must not repeat a
// key; shallower objects keep the later of two equal keys. Text nested deeper
// than os::max_json_depth is refused like any malformed text.
std::optional<Json> parse_strict(std::string_view text, int min_depth = 0);

// Why `text` is not one well-formed JSON value, in the parser's words with
// the place ("syntax error while parsing value - invalid literal; last read:
// 'x' (at line 1, column 1)"); none when it is one. Repeated keys are no
// syntax error.
std::optional<std::string> json_syntax_problem(std::string_view text);
// json_syntax_problem's answer for well-formed text holding a number no
// double can hold (a 400-digit integer).
inline constexpr std::string_view number_too_large_text = "a number too large to read";

// JSON text for the launcher's files: two-space indentation, keys in record
// order, UTF-8 left unescaped, invalid UTF-8 replaced rather than thrown on.
std::string dump_pretty(const Json& value);
std::string dump_compact(const Json& value);

// The text of `object`'s member `key`; none when `object` is not an object
// or the member is missing or not text. The records we are sent leave out
// what they do not know, so a missing member is no fault here.
std::optional<std::string> member_text(const Json& object, std::string_view key);
// The same with "" for none, for members where empty and missing mean the same.
std::string member_text_or_empty(const Json& object, std::string_view key);

// Text from a path with invalid UTF-8 replaced by U+FFFD.
std::string to_lossy_utf8(std::string_view bytes);

}  // namespace quilmor::store
