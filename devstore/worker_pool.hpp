// The service's connection workers: a pool that starts threads as
// connections need them, up to a bound, and keeps them for the next ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace quilmor::devstore {

// cpp-httplib hands each accepted connection to its task queue, and the task
// holds a worker until the connection is closed. A fixed pool of a few dozen
// is then taken by as many clients that are slow to send; this one grows on
// demand, so idle and slow clients only cost threads until `max_workers`.
class WorkerPool : public httplib::TaskQueue {
  public:
    explicit WorkerPool(size_t max_workers);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() override;

    // Called from the listening thread only; never blocks on a busy pool.
    void enqueue(std::function<void()> fn) override;
    // Lets the queued connections finish, then joins every worker.
    void shutdown() override;

  private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_workers;
    size_t m_idle = 0;
    size_t m_max_workers;
    bool m_stopping = false;
};

}  // namespace quilmor::devstore
