// The command line of quilmor-devstore. Most options exist for tests: they make
// the service misbehave in the ways a real network and a real store do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quilmor::devstore {

// --fail PATH=STATUS: requests for PATH are answered with STATUS. A PATH that
// ends in "*" matches every path that begins with the text before the star.
struct FailRule {
    std::string path;
    bool prefix = false;
    int status = 500;

    bool matches(const std::string& request_path) const;
};

struct Options {
    std::string host = "127.0.0.1";
    int port = 8787;
    std::string data_dir;      // empty: a temporary folder, removed at exit
    std::string catalog_path;  // empty: catalog.json of the source folder
    std::string game_binary;   // empty: quilmor-demo-game next to this executable
    bool auto_approve = false;
    std::optional<std::uint64_t> drop_after;
    bool ignore_range = false;
    std::vector<FailRule> failures;
    int delay_ms = 0;
    std::uint64_t big_build_mib = 0;
    std::vector<std::string> tokens;
    std::vector<std::string> owns;  // games sold to owners only that the sample user has bought
    int code_ttl = 600;
    int poll_interval = 5;
    bool fresh = false;
    bool quiet = false;
};

enum class ParseOutcome { Run, ExitOk, ExitError };

// Fills `options` from argv. Prints help or the error itself; the outcome says
// whether to go on.
ParseOutcome parse_options(int argc, char** argv, Options& options);

}  // namespace quilmor::devstore
