// The task runtime: a worker pool for asynchronous commands, install jobs and
// reports, and a separate blocking pool for hashing and unpacking. Both pools
// grow on demand, so no task ever waits behind another; idle threads are kept
// for reuse. Every method is safe to call from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "os/events.hpp"

namespace quilmor::lib {

class ThreadPool {
  public:
    ThreadPool() = default;
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues the task; starts a new thread when none is idle. Ignored after shutdown.
    void submit(std::function<void()> task);
    // Lets queued and running tasks finish, then joins every thread.
    void shutdown();
    size_t thread_count() const;

  private:
    void worker();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_stopping = false;
};

class TaskRuntime final : public os::Executor {
  public:
    TaskRuntime() = default;
    ~TaskRuntime() override { shutdown(); }

    // A detached task on the worker pool.
    void spawn(std::function<void()> task) override { m_workers.submit(std::move(task)); }
    // A detached task on the blocking pool.
    void spawn_blocking(std::function<void()> task) override { m_blocking.submit(std::move(task)); }

    void shutdown() {
        m_workers.shutdown();
        m_blocking.shutdown();
    }

    size_t worker_threads() const { return m_workers.thread_count(); }
    size_t blocking_threads() const { return m_blocking.thread_count(); }

  private:
    ThreadPool m_workers;
    ThreadPool m_blocking;
};

}  // namespace quilmor::lib
