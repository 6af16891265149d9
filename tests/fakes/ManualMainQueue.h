#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/MainQueue.h"

namespace marv::fakes {

// A main queue that the test drains itself, with a virtual clock for timers. The thread that
// constructs it counts as the main thread. post() is safe from any thread; run() and advance()
// are called by the test on the main thread.
class ManualMainQueue : public platform::MainQueue,
                        public std::enable_shared_from_this<ManualMainQueue> {
public:
    ManualMainQueue();

    void post(std::function<void()> task) override;
    std::shared_ptr<platform::Timer> scheduleRepeating(std::chrono::milliseconds interval,
                                                       std::function<void()> tick) override;
    bool isMainThread() const override;

    // Runs posted tasks (including those they post) until none is left; returns how many ran.
    int run();
    // Moves the virtual clock forward, firing due timer ticks in time order and running posted
    // tasks between them.
    void advance(std::chrono::milliseconds by);
    // Waits (really) until a task has been posted from another thread, or the deadline passes.
    bool waitForTask(std::chrono::milliseconds deadline);

    std::chrono::milliseconds now() const;
    std::size_t activeTimers() const;

private:
    struct TimerEntry;
    class ManualTimer;

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
    std::map<std::uint64_t, std::shared_ptr<TimerEntry>> timers_;
    std::uint64_t nextTimerId_ = 1;
    std::chrono::milliseconds now_{0};
    std::thread::id mainThread_;
};

}  // namespace marv::fakes
