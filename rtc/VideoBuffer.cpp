#include "rtc/VideoBuffer.h"

#include <stdexcept>

namespace marv::rtc {

VideoBuffer::VideoBuffer(int width, int height, DataBuffer data, VideoFormat format)
    : VideoBuffer(width, height, std::move(data), format, format.defaultStride(width)) {}

VideoBuffer::VideoBuffer(int width, int height, DataBuffer data, VideoFormat format, int stride)
    : width_(width), height_(height), stride_(stride), format_(format), data_(std::move(data)) {
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("VideoBuffer size must be positive");
    }
    if (stride < format.defaultStride(width)) {
        throw std::invalid_argument("VideoBuffer stride is shorter than a row");
    }
    if (data_.length() < format.bufferSize(width, height, stride)) {
        throw std::invalid_argument("VideoBuffer data is too short for the picture");
    }
}

const std::uint8_t* VideoBuffer::planeData(int plane) const {
    const std::uint8_t* base = data_.data();
    if (format_.isPacked() || plane <= 0) {
        return base;
    }
    std::size_t luma = static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_);
    std::size_t chroma = static_cast<std::size_t>(VideoFormat::chromaStride(stride_)) *
                         static_cast<std::size_t>((height_ + 1) / 2);
    return base + luma + (plane == 1 ? 0 : chroma);
}

int VideoBuffer::planeStride(int plane) const {
    if (format_.isPacked() || plane <= 0) {
        return stride_;
    }
    return VideoFormat::chromaStride(stride_);
}

}  // namespace marv::rtc
