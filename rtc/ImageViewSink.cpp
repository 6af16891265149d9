/*
 * Holds, under one mutex, the newest ARGB buffer and a running count of the frames accepted.
 */
#include "rtc/ImageViewSink.h"

namespace marv::rtc {

void ImageViewSink::processFrame(const VideoFrame& frame) {
    if (frame.buffer().format() != VideoFormat::ARGB) {
        return;
    }
    std::lock_guard lock(mutex_);
    latest_ = frame.buffer();
    ++count_;
}

void ImageViewSink::destroy() {
    std::lock_guard lock(mutex_);
    // The count survives destroy; only the kept buffer is released.
    latest_.reset();
}

std::optional<VideoBuffer> ImageViewSink::latestFrame() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

std::uint64_t ImageViewSink::frameCount() const {
    std::lock_guard lock(mutex_);
    return count_;
}

}  // namespace marv::rtc
