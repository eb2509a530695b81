#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "cli/forward.hpp"
#include "cli/games.hpp"
#include "cli/install.hpp"
#include "cli/service.hpp"
#include "cli/terminal_text.hpp"
#include "install/replace.hpp"
#include "lib/command_table.hpp"
#include "os/config.hpp"
#include "os/data_lock.hpp"
#include "os/dirs.hpp"

using namespace quilmor;

namespace {

std::vector<cli::Subcommand> all_subcommands() {
    std::vector<cli::Subcommand> out;
    for (auto& s : cli::core_subcommands()) out.push_back(std::move(s));
    for (auto& s : cli::install_subcommands()) out.push_back(std::move(s));
    for (auto& s : cli::service_subcommands()) out.push_back(std::move(s));
    for (auto& s : cli::game_subcommands()) out.push_back(std::move(s));
    return out;
}

// The list of subcommands, in two aligned columns: each usage line is the
// synopsis, two or more spaces, then what it does.
void usage(std::ostream& out, const std::vector<cli::Subcommand>& subs) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::size_t width = 0;
    for (const auto& s : subs) {
        const std::string& u = s.usage;
        const auto gap = u.find("  ");
        std::string synopsis = u.substr(0, gap);
        std::string what;
        if (gap != std::string::npos) what = u.substr(u.find_first_not_of(' ', gap));
        width = std::max(width, synopsis.size());
        rows.emplace_back(std::move(synopsis), std::move(what));
    }
    out << "usage: quilmor-cli [--window main|player] SUBCOMMAND ...\n"
        << "       quilmor-cli --help | --version\n\n";
    for (const auto& [synopsis, what] : rows) {
        out << "  " << synopsis << std::string(width - synopsis.size() + 3, ' ') << what << "\n";
    }
}

// The subcommands a user gives while the window is open: with the launcher
// running they run through it. The others that write (verify, repair) ask
// for the launcher to be closed.
bool forwards(const std::string& subcommand) {
    static const std::set<std::string> names = {"install", "uninstall", "play", "login", "logout", "call"};
    return names.contains(subcommand);
}

}  // namespace

int main(int argc, char** argv) {
    // Everything printed is made printable: see terminal_text.hpp. Never
    // freed: the streams are flushed at exit, after any local would be gone.
    std::cout.rdbuf(new quilmor::cli::PrintableBuf(std::cout.rdbuf()));  // NOLINT(cppcoreguidelines-owning-memory)
    std::cerr.rdbuf(new quilmor::cli::PrintableBuf(std::cerr.rdbuf()));  // NOLINT(cppcoreguidelines-owning-memory)
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string window = "main";
    if (args.size() >= 2 && args[0] == "--window") {
        window = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    const auto subs = all_subcommands();
    if (args.empty()) {
        usage(std::cerr, subs);
        return 2;
    }
    // Asked for, help is the answer: standard output, success.
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        usage(std::cout, subs);
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "quilmor-cli " << config::version << "\n";
        return 0;
    }
    const cli::Subcommand* chosen = nullptr;
    for (const auto& s : subs) {
        if (s.name == args[0]) chosen = &s;
    }
    if (chosen == nullptr) {
        std::cerr << "quilmor-cli: unknown subcommand " << args[0] << "\n";
        usage(std::cerr, subs);
        return 2;
    }

    auto data = os::data_dir();
    if (!data) {
        std::cerr << "app data dir\n";
        return 1;
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // A command that only reads runs beside the launcher: it takes no lock
    // and writes nothing. What it reads is safe to read meanwhile, as every
    // file there is replaced whole by a rename.
    const bool reads_only = chosen->reads_only && chosen->reads_only(rest);
    // One process at a time may write the data folder, so two never write
    // the same files. A command does not wait for a running launcher: the
    // commands a user gives while the window is open go to the launcher,
    // which runs them as its window would (forward.hpp); the others say so
    // at once. The lock is held until the process ends; without it nothing
    // that writes runs here, as nothing would keep a second process out.
    os::DataLock lock;
    cli::CliEvents events;
    std::unique_ptr<cli::Launcher> launcher;
    if (!reads_only) {
        if (auto refused = lock.take(*data, std::chrono::milliseconds(0))) {
            const bool held = refused->why == os::DataLock::Refusal::Held;
            std::string why;
            if (held && forwards(chosen->name)) {
                auto connection = cli::Launcher::connect(*data, events);
                launcher = std::move(connection.launcher);
                if (connection.reach != cli::Launcher::Reach::Absent) why = connection.why;
            }
            if (!launcher) {
                if (!why.empty()) {
                    std::cerr << "quilmor-cli: the launcher is running but " << why
                              << "; close it (or wait for it to answer) and try again\n";
                    return 2;
                }
                std::cerr << "quilmor-cli: " << refused->cause;
                if (held) {
                    std::cerr << "; close the launcher (or wait for the other quilmor-cli to end) and try again. "
                                 "whoami, du, call installed_list and call settings_get work while it runs.";
                }
                std::cerr << "\n";
                return 2;
            }
        }
    }
    // Through the launcher, this process only reads: the launcher writes.
    const bool writes_here = !reads_only && !launcher;
    auto store = store::Store::load(*data, os::default_library_dir(*data),
                                    writes_here ? store::Store::Access::ReadWrite : store::Store::Access::ReadOnly);
    // A game update a crash cut short is finished or undone before anything
    // reads the library; that is the writer's work (the launcher's, while it
    // runs).
    if (writes_here) install::settle_replacements(*store);
    lib::TaskRuntime runtime;
    cli::CliOpener opener;
    cli::CliControl control;
    lib::NoWindows windows;
    lib::App app(*store, runtime, events, opener, control, windows);
    const lib::CommandTable table = lib::build_command_table(app);
    const lib::Dispatcher dispatcher(table, runtime);
    cli::Context ctx{app, dispatcher, events, window, launcher.get()};
    const int code = chosen->run(ctx, rest);
    std::cout.flush();
    // Detached work (reports, jobs) is not waited for: like the window
    // shell's quit, leaving ends it.
    std::_Exit(code);
}
