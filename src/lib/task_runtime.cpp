#include "lib/task_runtime.hpp"

#include <exception>

namespace quilmor::lib {

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::submit(std::function<void()> task) {
    std::unique_lock lock(m_lock);
    if (m_stopping) return;
    m_queue.push_back(std::move(task));
    // An idle thread takes it; otherwise a new one does, so a long job never
    // delays a short command.
    if (m_idle >= m_queue.size()) {
        lock.unlock();
        m_wake.notify_one();
        return;
    }
    m_threads.emplace_back([this] { worker(); });
}

void ThreadPool::worker() {
    std::unique_lock lock(m_lock);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        --m_idle;
        if (m_queue.empty()) return;  // stopping and drained
        auto task = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task reports its own outcome; an escaped exception must not
            // take the whole process down with it.
        }
        lock.lock();
    }
}

void ThreadPool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (auto& t : threads) {
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) {
            t.join();
        } else if (t.joinable()) {
            t.detach();
        }
    }
}

size_t ThreadPool::thread_count() const {
    std::lock_guard lock(m_lock);
    return m_threads.size();
}

}  // namespace quilmor::lib
