#include "platform/qt/QtMainQueue.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/SpinEventLoop.h"

namespace marv::platform::qt {
namespace {

using namespace std::chrono_literals;

using support::spinUntil;

TEST(QtMainQueueTest, TasksPostedFromAnyThreadRunOnTheMainThreadInOrder) {
    QtMainQueue queue;
    EXPECT_TRUE(queue.isMainThread());
    std::vector<int> order;
    std::atomic<bool> offMainSeen{false};
    std::thread poster([&] {
        offMainSeen = !queue.isMainThread();
        for (int i = 0; i < 50; ++i) {
            queue.post([&order, &queue, i] {
                EXPECT_TRUE(queue.isMainThread());
                order.push_back(i);
            });
        }
    });
    poster.join();
    EXPECT_TRUE(offMainSeen);
    ASSERT_TRUE(spinUntil([&] { return order.size() == 50; }));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(QtMainQueueTest, ThrowingTaskDoesNotStopTheQueue) {
    QtMainQueue queue;
    bool after = false;
    queue.post([] { throw std::runtime_error("boom"); });
    queue.post([&] { after = true; });
    EXPECT_TRUE(spinUntil([&] { return after; }));
}

// Intervals past what a Qt timer can count (int milliseconds) wait at least as long as the
// longest it can; cast round they would come after 50 ms, or never.
TEST(QtMainQueueTest, IntervalsPastTheTimersRangeDoNotWrap) {
    QtMainQueue queue;
    std::vector<std::string> fired;
    std::vector<std::shared_ptr<Timer>> timers;
    for (const auto interval :
         {std::chrono::milliseconds((1LL << 32) + 50), std::chrono::milliseconds((1LL << 33) + 20),
          std::chrono::milliseconds::max()}) {
        timers.push_back(queue.scheduleRepeating(
            interval, [&fired, interval] { fired.push_back(std::to_string(interval.count())); }));
    }
    timers.push_back(queue.scheduleRepeating(300ms, [&] { fired.push_back("marker"); }));
    ASSERT_TRUE(spinUntil([&] { return !fired.empty(); }));
    EXPECT_EQ(fired.front(), "marker");
    for (const auto& timer : timers) {
        timer->invalidate();
    }
}

TEST(QtMainQueueTest, RepeatingTimerTicksUntilInvalidatedFromItsTick) {
    QtMainQueue queue;
    int ticks = 0;
    std::shared_ptr<Timer> timer;
    timer = queue.scheduleRepeating(5ms, [&] {
        if (++ticks == 3) {
            timer->invalidate();
        }
    });
    EXPECT_TRUE(timer->isValid());
    ASSERT_TRUE(spinUntil([&] { return ticks == 3; }));
    EXPECT_FALSE(timer->isValid());
    // Ticks already queued must find the timer invalid: give the loop a few more intervals.
    QElapsedTimer elapsed;
    elapsed.start();
    spinUntil([&] { return elapsed.elapsed() > 50; });
    EXPECT_EQ(ticks, 3);
}

TEST(QtMainQueueTest, NoTickStartsAfterInvalidateFromAnotherThreadReturns) {
    QtMainQueue queue;
    std::atomic<bool> invalidated{false};
    std::atomic<int> ticks{0};
    std::atomic<int> lateTicks{0};
    auto timer = queue.scheduleRepeating(1ms, [&] {
        if (invalidated) {
            ++lateTicks;
        }
        ++ticks;
    });
    ASSERT_TRUE(spinUntil([&] { return ticks >= 3; }));
    std::thread other([&] {
        timer->invalidate();
        invalidated = true;
    });
    // Keep the loop turning while the other thread invalidates.
    spinUntil([&] { return invalidated.load(); });
    other.join();
    QElapsedTimer elapsed;
    elapsed.start();
    spinUntil([&] { return elapsed.elapsed() > 50; });
    EXPECT_EQ(lateTicks, 0);
    EXPECT_FALSE(timer->isValid());
}

TEST(QtMainQueueTest, SchedulingOffTheMainThreadIsMisuse) {
    QtMainQueue queue;
    std::atomic<bool> threw{false};
    std::thread other([&] {
        try {
            queue.scheduleRepeating(10ms, [] {});
        } catch (const std::logic_error&) {
            threw = true;
        }
    });
    other.join();
    EXPECT_TRUE(threw);
}

}  // namespace
}  // namespace marv::platform::qt
