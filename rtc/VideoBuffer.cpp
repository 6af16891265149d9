/*
 * Checks a picture's size, stride and data length when it is built, and finds each plane inside
 * the one shared buffer.
 */
#include "rtc/VideoBuffer.h"

#include <stdexcept>
#include <string>

#include "rtc/MediaTexts.h"

namespace marv::rtc {

// Uses the format's default stride, so a 640-wide ARGB picture gets a stride of 2560.
VideoBuffer::VideoBuffer(int width, int height, DataBuffer data, VideoFormat format)
    : VideoBuffer(width, height, std::move(data), format, format.defaultStride(width)) {}

VideoBuffer::VideoBuffer(int width, int height, DataBuffer data, VideoFormat format, int stride)
    : width_(width), height_(height), stride_(stride), format_(format), data_(std::move(data)) {
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument(std::string(MediaTexts::kPictureSizeNotPositive));
    }
    if (stride < format.defaultStride(width)) {
        throw std::invalid_argument(std::string(MediaTexts::kPictureStrideShort));
    }
    // This runs after the stride check, so the stride here is positive. As an example, I420 at 5x3
    // with stride 5 needs 15 + 2 * (3 * 2) = 27 bytes.
    if (data_.length() < format.bufferSize(width, height, stride)) {
        throw std::invalid_argument(std::string(MediaTexts::kPictureDataShort));
    }
}

const std::uint8_t* VideoBuffer::planeData(int plane) const {
    const std::uint8_t* base = data_.data();
    if (format_.isPacked() || plane <= 0) {
        return base;
    }
    // In I420, U follows the Y plane and V follows U. With stride 5 and height 3, U starts at byte
    // 15 and V at 21. Any index above 2 also gets V.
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
