#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "pubsub/Scheduler.h"

namespace marv::pubsub {

// A Scheduler on its own thread. Tasks run in due-time order, ties in posting order. The
// destructor drops tasks that have not run and joins the thread; it may be called from the worker
// itself (the last owner released inside a task), in which case the thread is detached.
// Runs on: a pubsub worker thread (named "marv-pubsub").
class WorkerScheduler : public Scheduler {
public:
    WorkerScheduler();
    ~WorkerScheduler() override;

    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;

private:
    using Clock = std::chrono::steady_clock;
    // Shared with the thread so that a detached worker never touches a destroyed scheduler.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::multimap<std::pair<Clock::time_point, std::uint64_t>, Task> tasks;
        std::uint64_t sequence = 0;
        bool stopping = false;
    };
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace marv::pubsub
