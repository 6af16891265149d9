#pragma once

#include <cstdint>

#include "rtc/DataBuffer.h"
#include "rtc/VideoFormat.h"

namespace marv::rtc {

// Raw pixels of one picture: width x height in a VideoFormat over a DataBuffer (shared, not
// copied). The stride is the byte length of one row of the first plane; by default the format's
// (width x 4 for ARGB, width for I420).
class VideoBuffer {
public:
    // Throw std::invalid_argument when the size or stride is not positive, the stride is shorter
    // than a row, or the data is too short for the picture.
    VideoBuffer(int width, int height, DataBuffer data, VideoFormat format);
    VideoBuffer(int width, int height, DataBuffer data, VideoFormat format, int stride);

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    const VideoFormat& format() const { return format_; }
    const DataBuffer& dataBuffer() const { return data_; }

    // Plane access: ARGB has plane 0 only; I420 has Y (0), U (1) and V (2).
    const std::uint8_t* planeData(int plane) const;
    int planeStride(int plane) const;

private:
    int width_;
    int height_;
    int stride_;
    VideoFormat format_;
    DataBuffer data_;
};

}  // namespace marv::rtc
