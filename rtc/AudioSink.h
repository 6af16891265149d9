#pragma once

#include <cstdint>
#include <span>

#include "rtc/AudioConfig.h"

namespace marv::rtc {

// Where decoded audio goes. write() may be called from any thread, one call at a time.
class AudioSink {
public:
    virtual ~AudioSink() = default;

    virtual AudioConfig config() const = 0;
    // Interleaved 16-bit samples in config().
    virtual void write(std::span<const std::int16_t> pcm) = 0;
    virtual void destroy() {}
};

}  // namespace marv::rtc
