#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rtc/AudioConfig.h"
#include "rtc/MediaCodecs.h"

namespace marv::rtc {

// An audio decoder of the stack: one encoded packet to interleaved 16-bit PCM in outputConfig().
// Used from one thread at a time. Packets from a peer are untrusted: one that cannot be decoded
// gives no samples, never a crash or an exception.
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;

    virtual AudioCodec codec() const = 0;
    virtual AudioConfig outputConfig() const = 0;

    virtual std::vector<std::int16_t> decode(std::span<const std::uint8_t> packet) = 0;
};

}  // namespace marv::rtc
