/*
 * Starts the command line program with its path put in front of the caller's arguments, and with
 * environment variables that point its folders into the sandbox and its session bus at a socket
 * path that does not exist.
 */
#include "support/cli_run.hpp"

namespace quilmor::test {

ProcessResult run_cli(const Sandbox& box, std::vector<std::string> args, const std::string& api,
                      std::chrono::milliseconds timeout) {
    args.insert(args.begin(), QUILMOR_CLI_PATH);
    return run_process(args,
                       {{"QUILMOR_DATA_DIR", (box / "data").string()},
                        {"QUILMOR_LIBRARY_DIR", (box / "library").string()},
                        {"QUILMOR_API", api},
                        {"XDG_CONFIG_HOME", (box / "config").string()},
                        {"XDG_RUNTIME_DIR", (box / "run").string()},
                        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}},
                       timeout);
}

}  // namespace quilmor::test
