#pragma once

#include <cstdint>

namespace marv::rtc {

// The media stack's clock: a monotonic count of microseconds (steady clock), used to stamp
// raised frames and to derive RTP timestamps. Unrelated to wall-clock time.
class MediaClock {
public:
    static std::uint64_t nowUs();
};

}  // namespace marv::rtc
