#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/MainQueue.h"

namespace marv::shell {

// Runs `task` once on the main queue after `delay`, without holding the queue up meanwhile. Call
// on the main queue. Invalidating the returned timer stops the task but never lets go of it (only
// the tick breaks the cycle below): a task that may have to be called off should rather check,
// when it runs, whether it is still wanted.
inline std::shared_ptr<platform::Timer> runAfter(std::chrono::milliseconds delay,
                                                 std::function<void()> task) {
    // The timer holds its tick, the tick holds the timer: the first tick breaks the cycle.
    auto timer = std::make_shared<std::shared_ptr<platform::Timer>>();
    *timer = platform::MainQueue::main().scheduleRepeating(delay, [timer, task] {
        if (auto held = std::move(*timer)) {
            held->invalidate();
            task();
        }
    });
    return *timer;
}

}  // namespace marv::shell
