// The command line run the way its tests run it: against a sandbox's own
// data, library, config and runtime folders, with no session bus.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace quilmor::test {

// A store address nothing listens on, for commands that must not need one.
inline constexpr const char* refused_api = "http://127.0.0.1:9";

// Runs quilmor-cli with `args` in `box`, talking to the store at `api`, and
// kills it after `timeout`.
ProcessResult run_cli(const Sandbox& box, std::vector<std::string> args, const std::string& api = refused_api,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace quilmor::test
