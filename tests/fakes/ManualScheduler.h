#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "pubsub/Scheduler.h"

namespace marv::fakes {

// A pubsub scheduler on a virtual clock that the test drives from its own thread: nothing runs
// until run() or advance(). post() and postAfter() are safe from any thread.
class ManualScheduler : public pubsub::Scheduler {
public:
    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;

    // Runs every task that is due now (including those they post); returns how many ran.
    int run();
    // Moves the clock forward task by task, running what falls due on the way.
    void advance(std::chrono::milliseconds by);
    // Moves the clock to the next delayed task and runs what is due; false when none is queued.
    bool runNextDelayed();

    std::chrono::milliseconds now() const;
    // The due times (virtual) of the tasks not yet run.
    std::vector<std::chrono::milliseconds> pendingDueTimes() const;

private:
    bool takeDue(Task& task);

    mutable std::mutex mutex_;
    std::multimap<std::pair<std::chrono::milliseconds, std::uint64_t>, Task> tasks_;
    std::uint64_t sequence_ = 0;
    std::chrono::milliseconds now_{0};
};

}  // namespace marv::fakes
