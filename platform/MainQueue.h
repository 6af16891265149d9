#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/Timer.h"

namespace marv::platform {

// The process's one main queue: the thread that owns the user interface. The application runs it
// on the Qt event loop; unit tests install a queue that they drain themselves.
class MainQueue {
public:
    virtual ~MainQueue() = default;

    // Queues a task; returns at once. Safe from any thread.
    // Runs on: main queue.
    virtual void post(std::function<void()> task) = 0;

    // Creates a repeating timer whose first tick comes one interval after this call, then one per
    // interval. Must be called on the main queue.
    // Runs on: main queue.
    virtual std::shared_ptr<Timer> scheduleRepeating(std::chrono::milliseconds interval,
                                                     std::function<void()> tick) = 0;

    // True when the calling thread is the one that runs the main queue.
    virtual bool isMainThread() const = 0;

    // The installed main queue. Throws std::logic_error when none has been installed.
    static MainQueue& main();
    static std::shared_ptr<MainQueue> mainPtr();
    // Installed once by the program entry (or by a test fixture, which may replace it).
    static void install(std::shared_ptr<MainQueue> queue);
};

}  // namespace marv::platform
