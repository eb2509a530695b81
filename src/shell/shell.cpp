/*
 * Joins the shell's pieces through references and one callback, then passes calls on to the piece
 * that does the work.
 */
#include "shell/shell.hpp"

#include "shell/shell_commands.hpp"

namespace quilmor::shell {

// The options are moved only into m_application, which is declared last, after the contexts and
// the windows have read options.automation.
Shell::Shell(Options options, std::vector<std::string> args)
    : m_contexts(options.automation,
                 [this]() -> WebKitWebView* {
                     // Looked up on each call: m_windows is built after m_contexts, so this must
                     // not run during construction.
                     Window* main = m_windows.find(lib::main_window);
                     return main != nullptr ? main->view : nullptr;
                 }),
      m_windows(options.automation, m_contexts, m_bridge),
      m_application(std::move(options), std::move(args), m_windows, m_bridge) {}

// Members end in reverse order: m_application goes first, while the windows and the bridge it
// refers to still exist.
Shell::~Shell() = default;

Shell::Start Shell::start(int& argc, char**& argv, const std::filesystem::path& data_dir) {
    return m_application.start(argc, argv, data_dir);
}

void Shell::set_forwarded_commands(std::vector<std::string> names) {
    m_application.set_forwarded_commands(std::move(names));
}

std::optional<os::DataLock::Refused> Shell::lock_data(const std::filesystem::path& data_dir) {
    // The contexts get the folder even when the lock is then refused.
    m_contexts.set_data_folder(data_dir);
    return m_application.lock_data(data_dir);
}

void Shell::show_start_error(const std::string& primary, const std::string& secondary) const {
    m_application.show_start_error(primary, secondary);
}

void Shell::register_commands(lib::CommandTable& table, lib::App& app) {
    register_window_commands(table, app, m_windows, *this);
}

int Shell::run(lib::App& app, const lib::Dispatcher& dispatcher) {
    // Must precede run(), which blocks until the application ends: without a dispatcher the bridge
    // answers messages with an error.
    m_bridge.serve(dispatcher);
    return m_application.run(app, dispatcher);
}

void Shell::emit(std::string_view event, const std::string& payload_json) { m_bridge.emit(event, payload_json); }

void Shell::quit(int exit_code) { m_application.quit(exit_code); }

Status Shell::restart() { return m_application.restart(); }

Status Shell::open_player(const std::string& document_path, const std::string& title) {
    return m_windows.open_player(document_path, title);
}

void Shell::show_main_window() { m_windows.show_main(); }

}  // namespace quilmor::shell
