#pragma once

#include <memory>

#include "platform/MainQueue.h"

namespace marv::platform::qt {

// The main queue over the Qt event loop of the thread that creates it (the GUI thread in the
// application). Create it after the QCoreApplication; tasks posted from any thread run in that
// loop in posting order.
class QtMainQueue : public MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;

    // Runs on: main queue.
    void post(std::function<void()> task) override;
    // Must be called on the main queue. The timer keeps ticking, whether or not the caller keeps
    // the handle, until invalidate(). invalidate() works from any thread: once it has returned no
    // further tick starts (a tick already running on the main thread completes).
    // Runs on: main queue.
    std::shared_ptr<Timer> scheduleRepeating(std::chrono::milliseconds interval,
                                             std::function<void()> tick) override;
    bool isMainThread() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace marv::platform::qt
