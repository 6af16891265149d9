#pragma once

#include <memory>

#include "rtc/FrameBufferPool.h"
#include "rtc/VideoBuffer.h"
#include "rtc/VideoFormat.h"

namespace marv::rtc {

// Converts raw pictures to one output format with libyuv (ARGB <-> I420). A picture already in
// the output format is passed through without a copy. Output pictures come from a small pool of
// the converter's own, so a stream of same-sized pictures reuses a few buffers. Safe from
// several threads.
class ImageConverter {
public:
    explicit ImageConverter(VideoFormat outputFormat)
        : outputFormat_(outputFormat), pool_(std::make_shared<FrameBufferPool>()) {}
    virtual ~ImageConverter() = default;

    VideoFormat outputFormat() const { return outputFormat_; }
    // The output has the format's default stride. Throws std::invalid_argument for a conversion
    // the converter does not know.
    virtual VideoBuffer convert(const VideoBuffer& input) const;

private:
    VideoFormat outputFormat_;
    std::shared_ptr<FrameBufferPool> pool_;
};

}  // namespace marv::rtc
