/*
 * These tests drive the registry of install jobs, which hands out one stop flag per slug, and the
 * per-slug lanes that make tasks take turns. A job is begun, may be asked to pause or cancel, and
 * is ended with the flag it was given, so an old task cannot end its successor.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "install/install_fixtures.hpp"
#include "install/jobs.hpp"

using namespace quilmor::install;

TEST(Jobs, OneRunningJobPerSlugAndAStoppingOneIsReplaced) {
    Jobs jobs;
    const Jobs::Flag first = jobs.begin("my-game");
    ASSERT_TRUE(first);
    EXPECT_FALSE(jobs.begin("my-game")) << "a running job is not started twice";
    EXPECT_TRUE(jobs.begin("other-game"));

    for (Control stop : {Control::Pause, Control::Cancel}) {
        Jobs js;
        const Jobs::Flag old = js.begin("g");
        ASSERT_TRUE(js.request("g", stop));
        const Jobs::Flag fresh = js.begin("g");
        ASSERT_TRUE(fresh);
        EXPECT_NE(fresh, old);
        // The old job still sees its own request; the new one runs.
        EXPECT_EQ(control_of(*old), stop);
        EXPECT_EQ(control_of(*fresh), Control::Run);
        // The old task ending must not take the new job's entry with it.
        js.end("g", old);
        EXPECT_EQ(js.state("g"), Control::Run);
        js.end("g", fresh);
        EXPECT_EQ(js.state("g"), std::nullopt);
    }
    EXPECT_FALSE(jobs.request("nobody", Control::Pause));
}

TEST(Jobs, ALaneHoldsASecondTaskOfTheSameSlugUntilTheFirstLetsGo) {
    Jobs jobs;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> other_slug_ran{false};
    // Held through a pointer so that reset() can release the lane halfway through the test, while
    // `second` may be waiting for it.
    auto first = std::make_unique<Jobs::Lane>(jobs, "g");
    std::thread second([&] {
        Jobs::Lane lane(jobs, "g");
        if (inside.fetch_add(1) != 0) overlapped = true;
        inside.fetch_sub(1);
    });
    std::thread unrelated([&] {
        Jobs::Lane lane(jobs, "h");
        other_slug_ran = true;
    });
    unrelated.join();
    EXPECT_TRUE(other_slug_ran);
    // The main thread counts itself inside while it still holds the lane; had `second` entered
    // during the sleep, its fetch_add would return 1 and set `overlapped`.
    inside.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    inside.fetch_sub(1);
    first.reset();
    second.join();
    EXPECT_FALSE(overlapped);
}
