#include "rtc/gst/SerialExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/TestTime.h"

namespace marv::rtc::gst {
namespace {

using namespace std::chrono_literals;

std::string currentThreadName() {
    std::ifstream comm("/proc/thread-self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Delays beyond what the clock can count in nanoseconds (about 292 years) are far in the future,
// never "overdue" after an overflow: a task behind them keeps its place after every task due
// sooner.
TEST(SerialExecutorTest, DelaysTooLargeForTheClockNeverFallDue) {
    auto& executor = SerialExecutor::shared();
    const std::vector<std::chrono::milliseconds> delays{
        std::chrono::milliseconds::max(), std::chrono::milliseconds(std::int64_t{1} << 62),
        std::chrono::milliseconds(10'000'000'000'000)};
    for (const auto delay : delays) {
        SCOPED_TRACE(delay.count());
        auto farRan = std::make_shared<std::atomic<bool>>(false);
        const auto far = executor.postDelayed(delay, [farRan] { *farRan = true; });
        std::promise<void> nearRan;
        executor.postDelayed(20ms, [&] { nearRan.set_value(); });
        ASSERT_EQ(nearRan.get_future().wait_for(support::scaled(5s)), std::future_status::ready);
        EXPECT_FALSE(*farRan);
        executor.cancel(far);
    }
}

// The executor's thread carries a name of its own, so that profiles and thread listings tell it
// from GStreamer's threads.
TEST(SerialExecutorTest, RunsTasksOnAThreadNamedForTheMediaStack) {
    std::promise<std::string> name;
    SerialExecutor::shared().post([&] { name.set_value(currentThreadName()); });
    auto future = name.get_future();
    ASSERT_EQ(future.wait_for(support::scaled(5s)), std::future_status::ready);
    EXPECT_EQ(future.get(), "marv-media");
}

}  // namespace
}  // namespace marv::rtc::gst
