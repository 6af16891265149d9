#pragma once

#include <chrono>
#include <functional>

namespace marv::pubsub {

// Where the client runs its work: one serial queue with delayed tasks. The real one is a worker
// thread with the steady clock; tests drive a manual one with a virtual clock, so retry pauses
// are observed without waiting.
// Runs on: a pubsub worker thread (every task).
class Scheduler {
public:
    using Task = std::function<void()>;

    virtual ~Scheduler() = default;
    // Queues a task to run as soon as possible, after the tasks queued before it. Any thread.
    virtual void post(Task task) = 0;
    // Queues a task to run once the delay has passed. Any thread.
    virtual void postAfter(std::chrono::milliseconds delay, Task task) = 0;
};

}  // namespace marv::pubsub
