#include "pubsub/WorkerScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marv::pubsub {
namespace {

using namespace std::chrono_literals;

TEST(WorkerSchedulerTest, RunsTasksInDueOrderOnOneThreadOfItsOwn) {
    // Due times are counted from each post: the order below holds when the four posts take less
    // than 20 ms. A thread stalled longer than that (a loaded machine) makes the run void, and it
    // is run again.
    for (int attempt = 0;; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_LT(attempt, 50) << "the four posts never fitted into 20 ms";
        WorkerScheduler scheduler;
        std::mutex mutex;
        std::vector<int> order;
        std::vector<std::thread::id> threads;
        std::promise<void> done;
        auto record = [&](int n) {
            std::lock_guard lock(mutex);
            order.push_back(n);
            threads.push_back(std::this_thread::get_id());
        };
        const auto start = std::chrono::steady_clock::now();
        scheduler.postAfter(60ms, [&] {
            record(4);
            done.set_value();
        });
        scheduler.postAfter(20ms, [&] { record(3); });
        scheduler.post([&] { record(1); });
        scheduler.post([&] { record(2); });
        const bool stalled = std::chrono::steady_clock::now() - start >= 20ms;
        ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
        if (stalled) {
            continue;
        }
        std::lock_guard lock(mutex);
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
        for (const auto& id : threads) {
            EXPECT_EQ(id, threads.front());
            EXPECT_NE(id, std::this_thread::get_id());
        }
        break;
    }
}

TEST(WorkerSchedulerTest, SurvivesATaskThatThrowsAndOneThatDestroysTheScheduler) {
    auto scheduler = std::make_shared<WorkerScheduler>();
    std::promise<void> afterThrow;
    scheduler->post([] { throw std::runtime_error("boom"); });
    scheduler->post([&] { afterThrow.set_value(); });
    ASSERT_EQ(afterThrow.get_future().wait_for(5s), std::future_status::ready);

    // The last owner released on the worker itself: the thread detaches instead of joining. The
    // gate keeps the release until post() has returned on this thread.
    std::promise<void> released;
    std::promise<void> gate;
    auto* raw = scheduler.get();
    raw->post(
        [owner = std::move(scheduler), &released, opened = gate.get_future().share()]() mutable {
            opened.wait();
            owner.reset();
            released.set_value();
        });
    gate.set_value();
    ASSERT_EQ(released.get_future().wait_for(5s), std::future_status::ready);
}

TEST(WorkerSchedulerTest, DestructorDropsTasksNotYetDue) {
    std::atomic<bool> ran{false};
    {
        WorkerScheduler scheduler;
        scheduler.postAfter(10s, [&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

// Delays beyond what the clock can count in nanoseconds (about 292 years) are far in the future,
// never "overdue" after an overflow.
TEST(WorkerSchedulerTest, DelaysTooLargeForTheClockNeverFallDue) {
    const std::vector<std::chrono::milliseconds> delays{
        std::chrono::milliseconds::max(), std::chrono::milliseconds(std::int64_t{1} << 62),
        std::chrono::milliseconds(10'000'000'000'000)};
    for (const auto delay : delays) {
        SCOPED_TRACE(delay.count());
        WorkerScheduler scheduler;
        std::atomic<bool> farRan{false};
        std::promise<void> nearRan;
        scheduler.postAfter(delay, [&] { farRan = true; });
        scheduler.postAfter(20ms, [&] { nearRan.set_value(); });
        ASSERT_EQ(nearRan.get_future().wait_for(5s), std::future_status::ready);
        EXPECT_FALSE(farRan);
    }
}

// The worker carries a name of its own, so that profiles and thread listings tell it apart.
TEST(WorkerSchedulerTest, RunsTasksOnAThreadNamedForPubsub) {
    WorkerScheduler scheduler;
    std::promise<std::string> name;
    scheduler.post([&] {
        std::ifstream comm("/proc/thread-self/comm");
        std::string text;
        std::getline(comm, text);
        name.set_value(text);
    });
    auto future = name.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), "marv-pubsub");
}

}  // namespace
}  // namespace marv::pubsub
