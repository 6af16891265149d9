#pragma once

#include <optional>

#include "rtc/MediaCodecs.h"
#include "rtc/VideoBuffer.h"
#include "rtc/VideoFormat.h"

namespace marv::rtc {

// A video decoder of the stack. Used from one thread at a time. Bytes from a peer are untrusted:
// a frame that cannot be decoded gives nothing, never a crash or an exception.
class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;

    virtual VideoCodec codec() const = 0;
    virtual VideoFormat outputFormat() const { return VideoFormat::I420; }

    // Decodes one whole encoded frame; nothing when it gives no picture (corrupt, or not yet
    // decodable because no keyframe has arrived).
    virtual std::optional<VideoBuffer> decode(const EncodedVideoFrame& frame) = 0;
};

}  // namespace marv::rtc
