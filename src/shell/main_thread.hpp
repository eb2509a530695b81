// The main thread, where GTK and WebKit live, and the two ways other threads
// hand it work. Nothing but the main thread touches a window.
#pragma once

#include <functional>
#include <future>
#include <memory>

namespace quilmor::shell {

// Makes the calling thread the main thread. Called once, before GTK starts.
void mark_main_thread();
bool on_main_thread();

// Runs fn on the main thread: now when already there, else as soon as the
// main loop gets to it. Work posted from one thread runs in the order posted.
void post_to_main(std::function<void()> fn);

// Runs fn on the main thread and waits for its result.
template <class T>
T run_on_main(std::function<T()> fn) {
    if (on_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    post_to_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    return future.get();
}

}  // namespace quilmor::shell
