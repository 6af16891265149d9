#pragma once

#include "rtc/VideoBuffer.h"
#include "rtc/VideoFormat.h"

namespace marv::rtc {

// Converts raw pictures to one output format with libyuv (ARGB <-> I420). A picture already in
// the output format is passed through without a copy. Stateless: safe from several threads.
class ImageConverter {
public:
    explicit ImageConverter(VideoFormat outputFormat) : outputFormat_(outputFormat) {}
    virtual ~ImageConverter() = default;

    VideoFormat outputFormat() const { return outputFormat_; }
    // The output has the format's default stride. Throws std::invalid_argument for a conversion
    // the converter does not know.
    virtual VideoBuffer convert(const VideoBuffer& input) const;

private:
    VideoFormat outputFormat_;
};

}  // namespace marv::rtc
