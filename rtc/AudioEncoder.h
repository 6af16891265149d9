#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rtc/AudioConfig.h"
#include "rtc/MediaCodecs.h"

namespace marv::rtc {

// An audio encoder of the stack: interleaved 16-bit PCM in config() to one encoded packet.
// Used from one thread at a time.
class AudioEncoder {
public:
    virtual ~AudioEncoder() = default;

    virtual AudioCodec codec() const = 0;
    virtual AudioConfig config() const = 0;

    // Encodes one frame of samples (all channels, interleaved); throws Exception on failure.
    virtual std::vector<std::uint8_t> encode(std::span<const std::int16_t> pcm) = 0;
};

}  // namespace marv::rtc
