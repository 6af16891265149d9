/*
 * Converts a picture to the output format with libyuv, writing into a vector from the pool and
 * wrapping it as a new VideoBuffer at the default stride. Input already in the output format is
 * returned as it is. Only ARGB to I420 and I420 to ARGB are converted; any other pair throws
 * std::invalid_argument.
 */
#include "rtc/ImageConverter.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

#include <stdexcept>

#include "rtc/Log.h"
#include "rtc/MediaTexts.h"

namespace marv::rtc {

VideoBuffer ImageConverter::convert(const VideoBuffer& input) const {
    if (input.format() == outputFormat_) {
        return input;
    }
    const int width = input.width();
    const int height = input.height();
    const int stride = outputFormat_.defaultStride(width);
    // Every byte is written below (the default strides leave no padding), so a reused buffer
    // hands on nothing of an earlier picture.
    auto pooled = pool_->acquire(outputFormat_.bufferSize(width, height, stride));
    std::vector<std::uint8_t>& bytes = *pooled;

    if (input.format() == VideoFormat::ARGB && outputFormat_ == VideoFormat::I420) {
        const int chroma = VideoFormat::chromaStride(stride);
        std::uint8_t* y = bytes.data();
        // I420 in one vector: Y takes stride times height bytes, then U and V each take the chroma
        // stride times the rounded-up half height, so a 5-row picture has 3 chroma rows.
        std::uint8_t* u = y + static_cast<std::size_t>(stride) * height;
        std::uint8_t* v = u + static_cast<std::size_t>(chroma) * ((height + 1) / 2);
        libyuv::ARGBToI420(input.planeData(0), input.planeStride(0), y, stride, u, chroma, v,
                           chroma, width, height);
    } else if (input.format() == VideoFormat::I420 && outputFormat_ == VideoFormat::ARGB) {
        libyuv::I420ToARGB(input.planeData(0), input.planeStride(0), input.planeData(1),
                           input.planeStride(1), input.planeData(2), input.planeStride(2),
                           bytes.data(), stride, width, height);
    } else {
        throw std::invalid_argument(
            Log::format(MediaTexts::kCannotConvert, {input.format().name(), outputFormat_.name()}));
    }
    // The pooled vector goes back to the pool when the last buffer sharing it is dropped.
    return VideoBuffer(width, height, DataBuffer(std::move(pooled)), outputFormat_, stride);
}

}  // namespace marv::rtc
