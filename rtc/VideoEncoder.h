#pragma once

#include <cstdint>
#include <optional>

#include "rtc/MediaCodecs.h"
#include "rtc/VideoBuffer.h"
#include "rtc/VideoFormat.h"

namespace marv::rtc {

// A video encoder of the stack. One instance encodes one stream of pictures and is used from one
// thread at a time; a change of picture size is handled inside (the next frame is a keyframe).
class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;

    virtual VideoCodec codec() const = 0;
    // The raw format that encode() takes.
    virtual VideoFormat inputFormat() const { return VideoFormat::I420; }

    // Encodes one picture (in inputFormat()) taken at timestampUs (MediaClock microseconds).
    // Returns nothing when the encoder dropped the picture; throws Exception when the codec
    // fails. forceKeyFrame makes this picture a keyframe.
    virtual std::optional<EncodedVideoFrame> encode(const VideoBuffer& picture,
                                                    std::uint64_t timestampUs,
                                                    bool forceKeyFrame) = 0;
};

}  // namespace marv::rtc
