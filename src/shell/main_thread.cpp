#include "shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace quilmor::shell {

namespace {

std::atomic<std::thread::id> g_main_thread;

}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread.load(); }

void post_to_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    // The source owns the function and frees it through its destroy notify,
    // whether it ran or the loop was torn down first.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quilmor::shell
