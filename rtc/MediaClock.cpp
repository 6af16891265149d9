/*
 * Reads the steady clock and returns its time since epoch in whole microseconds, dropping any
 * finer remainder.
 */
#include "rtc/MediaClock.h"

#include <chrono>

namespace marv::rtc {

std::uint64_t MediaClock::nowUs() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

}  // namespace marv::rtc
