/*
 * Turns the command line into the Options that the rest of the program reads, and decides which
 * request paths are answered with a forced error. parse_options makes one pass over argv: it
 * splits off an inline value, lets one branch per option fetch and check what it needs, and writes
 * the result straight into the caller's Options. Numbers go through parse_int, which holds them to
 * a range before they are narrowed to their field types. The --fail rules are split here into
 * path, prefix flag and status, the form that FailRule::matches later compares with a request
 * path.
 */
#include "options.hpp"

#include <charconv>
#include <iostream>
#include <string_view>

namespace quilmor::devstore {

namespace {

// The defaults quoted in this text, such as 8787, 600 and 5, repeat the initialisers in Options by
// hand. Changing one of them there means changing it here too.
constexpr std::string_view help_text = R"(Usage: quilmor-devstore [OPTIONS]

A local Quilmor store service for development, demos and tests. It answers the
launcher's store calls from a sample catalogue, packs real game builds at start,
serves browser games under /play/SLUG/ and runs the device sign-in with a
confirmation page of its own. The first line it prints is the port it listens on.

Options:
  --port N              listen on port N of 127.0.0.1 (default 8787; 0 picks a free
                        port). The port is printed alone on the first line of output.
  --host ADDR           listen address (default 127.0.0.1)
  --data DIR            folder for packed builds and saved state (tokens, wishlist,
                        playtime, friends). Default: a temporary folder removed at exit.
  --fresh               ignore the state saved in --data and start from the catalogue
  --catalog FILE        catalogue to serve (default: catalog.json beside the sources)
  --game-binary FILE    program to pack into the builds (default: quilmor-demo-game
                        next to this executable)
  --token TOKEN         accept TOKEN as a signed-in token of the sample user
                        (repeatable)
  --owns SLUG           the sample user has bought SLUG, a game sold to owners
                        only (repeatable)
  --auto-approve        approve every device sign-in at its first poll
  --code-ttl SECONDS    lifetime of device sign-in codes (default 600)
  --poll-interval SECONDS
                        polling interval asked of the launcher (default 5)
  --drop-after BYTES    cut every build download after BYTES bytes of body
  --ignore-range        answer build downloads with the whole file, ignoring Range
  --fail PATH=STATUS    answer requests for PATH with STATUS and an error body
                        (repeatable; PATH may end in * to match a prefix),
                        e.g. --fail /api/launcher/home=500 --fail '/builds/*=503'
  --delay-ms N          wait N milliseconds before answering any request
  --big-build-mib N     add the game "colossus-benchmark" whose Linux build holds
                        N MiB of generated content, for benchmarks
  --quiet               do not log requests to standard error
  -h, --help            show this help

Control routes: POST with a JSON body, answered only to a client on this machine
(127.0.0.1 or ::1; anyone else gets 403, also with --host). They make things
happen while the launcher runs; a person is named by user id or user name.
  /dev/friend-request   {"from": "wren"}: that person sends a friend request
                        (an incoming request and an unread FRIEND_REQUEST)
  /dev/notification     {"type": "ACHIEVEMENT", "game": SLUG, "achievement": ID}
                        or {"type": "FRIEND_ACCEPTED", "actor": "tomcat"} or any
                        other type, optional "read": true; only adds the
                        notification
  /dev/presence         {"user": "lumen", "online": true|false,
                        "playing": SLUG|null}: a person comes online, goes
                        offline, starts or stops a game (seen in friends)
  /dev/publish          {"game": SLUG, "platform": "LINUX", "version": "1.4.3"}:
                        a newer build of the game (every platform it has when
                        "platform" is left out; the version after the current
                        one when "version" is); the manifest and the game's
                        builds name it at once, and the old build stays
                        downloadable. Published builds last until the service
                        stops; presence changes are not saved either.
  e.g. curl -d '{"from":"wren"}' http://127.0.0.1:8787/dev/friend-request
)";

// Accepts only a whole decimal number within min and max. from_chars skips no spaces and takes no
// plus sign, and the end check refuses trailing text, so "80", "0080" pass while "80x", " 80" and
// "" fail. A number too large for long long is reported through ec. On failure out keeps its old
// value.
bool parse_int(std::string_view text, long long min, long long max, long long& out) {
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
    out = v;
    return true;
}

}  // namespace

bool FailRule::matches(const std::string& request_path) const {
    return prefix ? request_path.starts_with(path) : request_path == path;
}

// Options are applied from left to right: a repeated single value overwrites the earlier one,
// while --token, --owns and --fail add to their lists. The caller's object is filled as parsing
// goes, so after ExitError it may hold part of the command line and should not be used.
ParseOutcome parse_options(int argc, char** argv, Options& o) {
    auto fail = [](const std::string& message) {
        std::cerr << "quilmor-devstore: " << message << "\nTry --help.\n";
        return ParseOutcome::ExitError;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_inline_value = false;
        if (arg.starts_with("--")) {
            // The split is at the first equals sign, so that "--fail=/a=500" gives the option
            // "--fail" and the value "/a=500", whose own equals sign is kept for the --fail
            // branch.
            if (auto eq = arg.find('='); eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                has_inline_value = true;
            }
        }
        // Fetches the option's value from either form, "--port=80" or "--port 80". In the second
        // form it moves i forward, so the loop does not read the value as an option of its own.
        // The next argument is taken whatever it looks like, even if it begins with two dashes.
        auto take = [&](std::string& into) {
            if (has_inline_value) {
                into = value;
                return true;
            }
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        auto take_int = [&](long long min, long long max, long long& out) {
            std::string text;
            return take(text) && parse_int(text, min, max, out);
        };
        // A switch given a value, such as "--quiet=1", fails this test in its branch condition,
        // falls through the chain and ends as an unknown option.
        auto is_flag = [&] { return !has_inline_value; };
        long long n = 0;

        // Help ends the parsing at once: later arguments are not looked at, but a mistake before
        // it has already returned an error.
        if (arg == "-h" || arg == "--help") {
            std::cout << help_text;
            return ParseOutcome::ExitOk;
        } else if (arg == "--port") {
            if (!take_int(0, 65535, n)) return fail("--port needs a number from 0 to 65535");
            o.port = static_cast<int>(n);
        } else if (arg == "--host") {
            if (!take(o.host)) return fail("--host needs an address");
        } else if (arg == "--data") {
            // An empty folder name is refused because main reads an empty data_dir as a request
            // for a temporary folder that is deleted at exit.
            if (!take(o.data_dir) || o.data_dir.empty()) return fail("--data needs a folder");
        } else if (arg == "--catalog") {
            if (!take(o.catalog_path)) return fail("--catalog needs a file");
        } else if (arg == "--game-binary") {
            if (!take(o.game_binary)) return fail("--game-binary needs a file");
        } else if (arg == "--token") {
            std::string t;
            if (!take(t) || t.empty()) return fail("--token needs a token");
            o.tokens.push_back(t);
        } else if (arg == "--owns") {
            std::string slug;
            if (!take(slug) || slug.empty()) return fail("--owns needs a game's slug");
            o.owns.push_back(slug);
        } else if (arg == "--auto-approve" && is_flag()) {
            o.auto_approve = true;
        } else if (arg == "--ignore-range" && is_flag()) {
            o.ignore_range = true;
        } else if (arg == "--fresh" && is_flag()) {
            o.fresh = true;
        } else if (arg == "--quiet" && is_flag()) {
            o.quiet = true;
        } else if (arg == "--code-ttl") {
            if (!take_int(1, 86400, n)) return fail("--code-ttl needs a number of seconds (1 to 86400)");
            o.code_ttl = static_cast<int>(n);
        } else if (arg == "--poll-interval") {
            if (!take_int(0, 3600, n)) return fail("--poll-interval needs a number of seconds");
            o.poll_interval = static_cast<int>(n);
        } else if (arg == "--drop-after") {
            // The limit is the signed maximum because the number is parsed as long long; being
            // non-negative, it converts to the unsigned field unchanged. Zero is a real setting
            // here, distinct from the unset optional.
            if (!take_int(0, INT64_MAX, n)) return fail("--drop-after needs a number of bytes");
            o.drop_after = static_cast<std::uint64_t>(n);
        } else if (arg == "--delay-ms") {
            if (!take_int(0, 600000, n)) return fail("--delay-ms needs a number of milliseconds");
            o.delay_ms = static_cast<int>(n);
        } else if (arg == "--big-build-mib") {
            if (!take_int(0, 65536, n)) return fail("--big-build-mib needs a number of MiB");
            o.big_build_mib = static_cast<std::uint64_t>(n);
        } else if (arg == "--fail") {
            std::string rule;
            if (!take(rule)) return fail("--fail needs PATH=STATUS");
            // The last equals sign separates the status, so a path may contain others:
            // "/a?x=1=503" gives the path "/a?x=1" and the status 503. Position 0 would mean an
            // empty path and is refused.
            auto eq = rule.rfind('=');
            long long status = 0;
            if (eq == std::string::npos || eq == 0 ||
                !parse_int(std::string_view(rule).substr(eq + 1), 100, 599, status))
                return fail("--fail needs PATH=STATUS, for example /api/launcher/home=500");
            FailRule r;
            r.path = rule.substr(0, eq);
            // Dropping the star leaves the text to compare as a prefix. A lone "*" leaves an empty
            // prefix, which matches every path.
            if (r.path.ends_with('*')) {
                r.prefix = true;
                r.path.pop_back();
            }
            r.status = static_cast<int>(status);
            o.failures.push_back(r);
        } else {
            // Prints argv[i] rather than arg, so the message shows the argument as typed, with any
            // inline value that was split off above.
            return fail("unknown option " + std::string(argv[i]));
        }
    }
    return ParseOutcome::Run;
}

}  // namespace quilmor::devstore
