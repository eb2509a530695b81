// quilmor: the launcher. Settles which process runs (a second start hands
// over to the first), takes the data folder, loads the store, builds the
// command table with the shell's own commands, and runs the window shell.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "install/replace.hpp"
#include "lib/command_table.hpp"
#include "lib/dispatcher.hpp"
#include "lib/playtime.hpp"
#include "lib/task_runtime.hpp"
#include "os/config.hpp"
#include "os/dirs.hpp"
#include "os/gio_opener.hpp"
#include "shell/shell.hpp"
#include "store/store.hpp"

using namespace quilmor;

namespace {

[[noreturn]] void fatal(const char* message) {
    std::cerr << message << "\n";
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Answered before GTK starts: it needs no display, and a package manager
    // or a script may ask where there is none.
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "quilmor " << config::version << "\n";
        return 0;
    }
    shell::prepare_web_engine();
    shell::Options options;
    // What a restart starts again: the options, never the link (it was opened).
    std::vector<std::string> kept;
    for (const auto& a : args) {
        if (a.starts_with("-")) {
            if (a == "--automation") options.automation = true;
            kept.push_back(a);
        } else if (!options.link) {
            // A desktop hands a quilmor:// link over as the one argument (%u).
            options.link = a;
        } else {
            std::cerr << "usage: quilmor [quilmor://LINK]\n";
            return 2;
        }
    }
    const bool given_link = options.link.has_value();

    const auto data = os::data_dir();
    if (!data) fatal("app data dir");
    shell::Shell window_shell(options, kept);
    switch (window_shell.start(argc, argv, *data)) {
        case shell::Shell::Start::HandedOver:
            return 0;
        case shell::Shell::Start::NotHandedOver:
            return 1;
        case shell::Shell::Start::Failed:
            fatal("error while running Quilmor");
        case shell::Shell::Start::Primary:
            break;
    }

    if (auto refused = window_shell.lock_data(*data)) {
        const bool held = refused->why == os::DataLock::Refusal::Held;
        std::cerr << "quilmor: " << refused->cause
                  << (held ? " (a quilmor-cli command still running?); close it and try again\n" : "\n");
        // A link comes from a browser or a script, which reads the message
        // above; a dialog would only sit in its way.
        if (given_link) return 2;
        if (held) {
            window_shell.show_start_error(
                "Another Quilmor process is using your Quilmor data",
                "A quilmor-cli command may still be running. Close it and start Quilmor again.\n\n"
                "Data folder: " +
                    data->string());
        } else {
            window_shell.show_start_error("Quilmor cannot lock its data folder",
                                          "Without the lock a second Quilmor could write the same files, so Quilmor "
                                          "does not start.\n\n" +
                                              refused->cause);
        }
        return 2;
    }

    auto store = store::Store::load(*data, os::default_library_dir(*data));
    // A game update a crash cut short is finished or undone before anything
    // reads the library.
    install::settle_replacements(*store);
    lib::TaskRuntime runtime;
    os::GioOpener opener;
    lib::App app(*store, runtime, window_shell, opener, window_shell, window_shell);
    // Seconds played while the store was out of reach go out now, on a
    // worker; nothing here waits for the network.
    lib::start_playtime_sync(app);
    lib::CommandTable table = lib::build_command_table(app);
    window_shell.set_forwarded_commands(table.names());
    window_shell.register_commands(table, app);
    const lib::Dispatcher dispatcher(table, runtime);

    const int code = window_shell.run(app, dispatcher);
    std::fflush(stdout);
    // Install jobs and running reports stop where they are, as after a quit
    // from the tray: their partial downloads resume at the next start.
    std::_Exit(code);
}
