#pragma once

#include <chrono>

namespace marv::rtc {

// Due times of the task queues' delayed tasks on the steady clock.
struct DueTime {
    using Clock = std::chrono::steady_clock;

    // Now plus `delay`; now for a delay of zero or less. The clock counts nanoseconds: a delay of
    // more than about 292 years overflows it, so the due time saturates at the latest one the
    // clock can hold (such a task never runs).
    static Clock::time_point after(std::chrono::milliseconds delay) {
        const Clock::time_point now = Clock::now();
        if (delay <= std::chrono::milliseconds(0)) {
            return now;
        }
        if (delay >=
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)) {
            return Clock::time_point::max();
        }
        return now + delay;
    }
};

}  // namespace marv::rtc
