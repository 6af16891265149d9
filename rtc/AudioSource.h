#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "rtc/AudioConfig.h"
#include "rtc/Promise.h"

namespace marv::rtc {

// A producer of raw audio for a local media. The handler receives interleaved 16-bit samples in
// config(), in frames of the source's choosing.
// Runs on: a media-stack thread (the handler).
class AudioSource {
public:
    using Handler = std::function<void(std::span<const std::int16_t>)>;

    virtual ~AudioSource() = default;

    virtual AudioConfig config() const = 0;
    virtual void setHandler(Handler handler) = 0;
    virtual PromisePtr start() = 0;
    virtual PromisePtr stop() = 0;
    virtual void destroy() {}
};

}  // namespace marv::rtc
