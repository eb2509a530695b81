#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "lib/task_runtime.hpp"

using namespace quilmor::lib;

namespace {

// Every task waits until all of them have started: this finishes only when
// the pool runs them all at once.
void expect_all_run_together(const std::function<void(std::function<void()>)>& submit, int n) {
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    int finished = 0;
    for (int i = 0; i < n; ++i) {
        submit([&] {
            std::unique_lock g(m);
            ++started;
            cv.notify_all();
            cv.wait_for(g, std::chrono::seconds(20), [&] { return started == n; });
            ++finished;
            cv.notify_all();
        });
    }
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return finished == n; }));
    EXPECT_EQ(started, n);
}

}  // namespace

TEST(TaskRuntime, PoolsGrowSoNoTaskWaitsBehindAnother) {
    TaskRuntime rt;
    expect_all_run_together([&](std::function<void()> f) { rt.spawn(std::move(f)); }, 12);
    expect_all_run_together([&](std::function<void()> f) { rt.spawn_blocking(std::move(f)); }, 6);
    EXPECT_GE(rt.worker_threads(), 12u);
}

TEST(TaskRuntime, IdleThreadsAreReused) {
    TaskRuntime rt;
    for (int i = 0; i < 50; ++i) {
        std::atomic<bool> done{false};
        rt.spawn([&] { done = true; });
        while (!done) std::this_thread::yield();
        // Give the thread time to go back to waiting before the next task.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LE(rt.worker_threads(), 10u);
}

TEST(TaskRuntime, ShutdownRunsWhatWasQueuedAndThrowingTasksDoNotStopIt) {
    std::atomic<int> ran{0};
    {
        TaskRuntime rt;
        rt.spawn([] { throw std::runtime_error("boom"); });
        for (int i = 0; i < 20; ++i) {
            rt.spawn([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++ran;
            });
        }
        rt.shutdown();
        EXPECT_EQ(ran, 20);
        rt.spawn([&] { ++ran; });  // after shutdown: dropped
    }
    EXPECT_EQ(ran, 20);
}
