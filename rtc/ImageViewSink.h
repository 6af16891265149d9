#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "rtc/VideoSink.h"

namespace marv::rtc {

// A view sink that draws nothing: it keeps the latest ARGB frame (shared, not copied) so that a
// view, a test or a diagnostic can look at what would be on screen. Thread-safe.
class ImageViewSink : public VideoSink {
public:
    std::optional<VideoFormat> inputFormat() const override { return VideoFormat::ARGB; }
    // Frames in any other format are ignored.
    void processFrame(const VideoFrame& frame) override;
    void destroy() override;

    std::optional<VideoBuffer> latestFrame() const;
    std::uint64_t frameCount() const;

private:
    mutable std::mutex mutex_;
    std::optional<VideoBuffer> latest_;
    std::uint64_t count_ = 0;
};

}  // namespace marv::rtc
