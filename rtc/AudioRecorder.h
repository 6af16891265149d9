#pragma once

#include <cstdint>
#include <span>

#include "rtc/MediaCodecs.h"

namespace marv::rtc {

// A recorder of one encoded audio branch. Recorders are made deactivated and drop everything
// until activated; nothing in the application activates them.
// write() may be called from any thread, one call at a time.
class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;

    virtual bool active() const = 0;
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    // One encoded packet and its time on the stack clock (microseconds).
    virtual void write(std::span<const std::uint8_t> packet, std::uint64_t timestampUs) = 0;
    virtual void destroy() { deactivate(); }
};

}  // namespace marv::rtc
