#include "worker_pool.hpp"

#include <utility>

namespace quilmor::devstore {

WorkerPool::WorkerPool(size_t max_workers) : m_max_workers(max_workers < 1 ? 1 : max_workers) {}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> fn) {
    const std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(fn));
    // Every queued connection that no idle worker will take gets a thread of
    // its own while the bound allows: a queued request waits for no one.
    if (!m_stopping && m_jobs.size() > m_idle && m_workers.size() < m_max_workers) {
        m_workers.emplace_back([this] { work(); });
    } else {
        m_wake.notify_one();
    }
}

void WorkerPool::shutdown() {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_stopping = true;
    }
    m_wake.notify_all();
    // No thread is added once m_stopping is set, so the list is stable here.
    for (auto& worker : m_workers) {
        if (worker.joinable()) worker.join();
    }
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            ++m_idle;
            m_wake.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
            --m_idle;
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

}  // namespace quilmor::devstore
