// Ending and restarting the launcher: quit from any thread, the signals that
// end it from outside, and a restart that starts a fresh process.
#include <glib-unix.h>

#include <csignal>

#include "os/config.hpp"
#include "shell/application.hpp"
#include "shell/main_thread.hpp"

namespace quilmor::shell {

void Application::quit(int exit_code) {
    post_to_main([this, exit_code] { quit_now(exit_code); });
}

void Application::quit_now(int exit_code) {
    m_exit_code = exit_code;
    m_windows.prepare_quit([this] { g_application_quit(G_APPLICATION(m_gtk_app.get())); });
}

void Application::quit_on_exit_signals() {
    // Ended from outside (a logout, a service manager): leave as from the tray.
    for (int signal : {SIGINT, SIGTERM}) {
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                static_cast<Application*>(data)->quit_now(0);
                return G_SOURCE_CONTINUE;
            },
            this);
    }
}

Status Application::restart() {
    return run_on_main<Status>([this] { return restart_now(); });
}

Status Application::restart_now() {
    if (m_executable.empty()) return fail("Couldn’t restart Quilmor: its program file cannot be found");
    // The new process must find no running launcher to hand over to, and a
    // free data folder: let go of the bus name, the socket and the lock first.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(m_gtk_app.get()))) {
        // The answer only says whether the name was ours; either way it is
        // not any more.
        g_autoptr(GVariant) released =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "ReleaseName", g_variant_new("(s)", std::string(config::app_id).c_str()),
                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    }
    if (m_instance) m_instance->release();
    m_data_lock.release();

    std::vector<char*> argv;
    argv.push_back(m_executable.data());
    for (auto& a : m_args) argv.push_back(a.data());
    argv.push_back(nullptr);
    g_autoptr(GError) error = nullptr;
    // An exec of this process would leave its web processes behind as zombies;
    // a fresh process and a clean exit do not.
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        // Taken back as it was given up; should that fail, the restart
        // failure below is what the user is told.
        (void)m_data_lock.take(m_data_dir, std::chrono::milliseconds(0));
        if (m_instance && m_instance->claim() == InstanceSocket::Claim::First) serve_instance();
        return fail("Couldn’t restart Quilmor: " + message);
    }
    quit_now(0);
    return ok_status();
}

}  // namespace quilmor::shell
