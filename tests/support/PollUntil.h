#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "support/TestTime.h"

namespace marv::support {

// Asks `done` every 10 ms until it holds; false when `until` passes first. For what another
// process or another connection does (the X server, a window manager), which sends nothing that
// the test could wait on: the step only paces the asking, the deadline decides.
inline bool pollUntil(const std::function<bool()>& done,
                      std::chrono::steady_clock::time_point until) {
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The same with a deadline from now, stretched by the test time scale.
inline bool pollUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    return pollUntil(done, std::chrono::steady_clock::now() + scaled(deadline));
}

}  // namespace marv::support
