// Running a piece of work on the blocking pool and waiting for its result,
// from a job's task. The pool may refuse work once the runtime shuts down;
// the wait then ends with a failure instead of hanging.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "os/events.hpp"
#include "os/result.hpp"

namespace quilmor::install {

template <class T>
Result<T> run_blocking(os::Executor& executor, std::function<Result<T>()> work) {
    // packaged_task keeps an exception thrown by the work, and when the pool
    // drops the task unrun its destruction breaks the promise: either way
    // the waiting side hears of it.
    auto task = std::make_shared<std::packaged_task<Result<T>()>>(std::move(work));
    std::future<Result<T>> result = task->get_future();
    executor.spawn_blocking([task] { (*task)(); });
    task.reset();
    try {
        return result.get();
    } catch (const std::exception& e) {
        return fail(std::string("blocking task failed: ") + e.what());
    } catch (...) {
        return fail("blocking task failed");
    }
}

}  // namespace quilmor::install
