#pragma once

#include <cstdint>
#include <optional>

#include "rtc/VideoBuffer.h"

namespace marv::rtc {

// One raised picture: a VideoBuffer and the stack clock's time (MediaClock, microseconds). A frame
// made without a timestamp is stamped by the video source when it is raised.
class VideoFrame {
public:
    explicit VideoFrame(VideoBuffer buffer) : buffer_(std::move(buffer)) {}
    VideoFrame(VideoBuffer buffer, std::uint64_t timestampUs)
        : buffer_(std::move(buffer)), timestampUs_(timestampUs) {}

    const VideoBuffer& buffer() const { return buffer_; }
    bool hasTimestamp() const { return timestampUs_.has_value(); }
    std::uint64_t timestampUs() const { return timestampUs_.value_or(0); }
    void setTimestampUs(std::uint64_t timestampUs) { timestampUs_ = timestampUs; }

private:
    VideoBuffer buffer_;
    std::optional<std::uint64_t> timestampUs_;
};

}  // namespace marv::rtc
