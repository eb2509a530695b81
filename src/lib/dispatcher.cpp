/*
 * Turns one call, given as window label, command name and argument text, into one reply.
 * dispatch() checks the window, then the name, then the window's right to the command, and
 * decode_args then builds a checked argument object. A synchronous command runs at once on the
 * calling thread, while an asynchronous one is handed to the executor with its own copy of what it
 * needs. Both end in run_and_reply, which turns a result, an error or an exception into the reply.
 */
#include "lib/dispatcher.hpp"

#include <exception>
#include <memory>

#include "lib/permissions.hpp"
#include "store/json_read.hpp"

namespace quilmor::lib {

std::string not_allowed_text(std::string_view command, std::string_view window) {
    return "command " + std::string(command) + " is not allowed in the " + std::string(window) + " window";
}

std::string not_found_text(std::string_view command) { return "command " + std::string(command) + " not found"; }

std::string argument_error_text(std::string_view argument, std::string_view command, std::string_view reason) {
    return "invalid argument `" + std::string(argument) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

namespace {

// Completes the phrase "expected a string, found ...". Integers and fractions have separate types
// in the JSON library and share the default case: a slug of 5 gives "found a number".
const char* type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        default:
            return "a number";
    }
}

}  // namespace

// The result holds each declared argument, with null for one that was left out, so handlers can
// index by name without looking first. Names the command does not declare are dropped without an
// error.
Result<Args> decode_args(const Command& command, std::string_view args_json) {
    Json given = Json::object();
    bool strict_needed = false;
    for (const auto& spec : command.args) strict_needed = strict_needed || spec.strict_keys;
    // Empty text counts as an empty object: a command without arguments passes, and one with a
    // required text argument fails below as missing it.
    if (!args_json.empty()) {
        auto parsed = store::parse_strict(args_json, 1000000);
        if (!parsed || !parsed->is_object()) {
            // The error text needs an argument name, but here the whole text is at fault, so the
            // first declared argument stands in, or "args" when there is none.
            const std::string first = command.args.empty() ? std::string("args") : command.args.front().name;
            // Text typed by hand (quilmor-cli call) is what fails to parse:
            // the parser's reason shows where.
            const auto problem = parsed ? std::nullopt : store::json_syntax_problem(args_json);
            // This wording stays when the text parses but is something else, such as [1], because
            // problem is then empty.
            std::string why = "the arguments are not a JSON object";
            if (problem && *problem == store::number_too_large_text) {
                why = "the arguments hold " + *problem;
            } else if (problem) {
                why = "the arguments are not valid JSON: " + *problem;
            }
            return fail(argument_error_text(first, command.name, why));
        }
        given = std::move(*parsed);
    }
    Args out = Json::object();
    for (const auto& spec : command.args) {
        auto it = given.find(spec.name);
        const bool absent = it == given.end() || it->is_null();
        const Json value = absent ? Json(nullptr) : *it;
        switch (spec.kind) {
            case ArgKind::Text:
                if (absent) return fail(argument_error_text(spec.name, command.name, "missing required argument"));
                if (!value.is_string())
                    return fail(argument_error_text(spec.name, command.name,
                                                    std::string("expected a string, found ") + type_name(value)));
                break;
            case ArgKind::OptionalText:
                if (!absent && !value.is_string())
                    return fail(argument_error_text(spec.name, command.name,
                                                    std::string("expected a string, found ") + type_name(value)));
                break;
            case ArgKind::Bool:
                if (absent) return fail(argument_error_text(spec.name, command.name, "missing required argument"));
                if (!value.is_boolean())
                    return fail(argument_error_text(spec.name, command.name,
                                                    std::string("expected a boolean, found ") + type_name(value)));
                break;
            // Nothing is tested here, not even absence; an argument of this kind relies on its own
            // check for both.
            case ArgKind::Any:
                break;
        }
        // Runs after the kind test, so a check on a Text argument can count on a string. For
        // optional and Any arguments it must cope with null.
        if (spec.check) {
            if (auto reason = spec.check(value)) return fail(argument_error_text(spec.name, command.name, *reason));
        }
        out[spec.name] = value;
    }
    // Comes after the checks of single arguments, so a wrong value is reported before a repeated
    // key. The text is parsed again as a whole, and the error is put on the first argument that
    // asks for strict keys.
    if (strict_needed && !store::parse_strict(args_json, 1)) {
        for (const auto& spec : command.args) {
            if (spec.strict_keys) return fail(argument_error_text(spec.name, command.name, "a key is given twice"));
        }
    }
    return out;
}

namespace {

// The reply is sent outside the try block, so an exception thrown while replying is not caught
// here and answered a second time.
void run_and_reply(const Command& command, const Args& args, const CallContext& context, const Reply& reply) {
    Result<Json> result = fail("");
    try {
        result = command.run(args, context);
    } catch (const std::exception& e) {
        result = fail(std::string("Unexpected error: ") + e.what());
    } catch (...) {
        result = fail("Unexpected error");
    }
    if (result.ok()) {
        reply(true, store::dump_compact(result.value()));
    } else {
        reply(false, result.error());
    }
}

}  // namespace

bool Dispatcher::needs_main_thread(std::string_view name) const {
    const Command* command = m_table.find(std::string(name));
    return command != nullptr && command->runs == Runs::Sync && !command->reads_only;
}

// The order of the checks decides what a caller learns: an unknown window hears "not allowed" even
// for a name that does not exist, while a known window hears "not found".
void Dispatcher::dispatch(std::string_view window, std::string_view name, std::string_view args_json,
                          Reply reply) const {
    // A window we did not open may call nothing, whatever it names.
    if (!is_known_window(window)) {
        reply(false, not_allowed_text(name, window));
        return;
    }
    const Command* command = m_table.find(std::string(name));
    if (command == nullptr) {
        reply(false, not_found_text(name));
        return;
    }
    if (!window_may_call(*command, window)) {
        reply(false, not_allowed_text(name, window));
        return;
    }
    // Decoding happens before the choice of thread, so argument errors of asynchronous commands
    // are also answered on the calling thread, and no task has to keep args_json alive.
    auto args = decode_args(*command, args_json);
    if (!args.ok()) {
        reply(false, args.error());
        return;
    }
    if (command->runs == Runs::Sync) {
        run_and_reply(*command, args.value(), CallContext{window}, reply);
        return;
    }
    // The table outlives every task: it is built before the first call and
    // torn down only after the runtime has shut down. The label is one of the
    // known windows' constants, so the task may keep a view of it.
    const std::string_view label = window == main_window ? main_window : player_window;
    m_executor.spawn([command, label, args = std::move(args.value()), reply = std::move(reply)] {
        run_and_reply(*command, args, CallContext{label}, reply);
    });
}

}  // namespace quilmor::lib
