#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "rtc/FrameBufferPool.h"
#include "rtc/VideoBuffer.h"
#include "rtc/VideoFormat.h"

namespace marv::rtc {

// Converts raw pictures to one output format with libyuv (ARGB <-> I420). A picture already in
// the output format is passed through without a copy. Output pictures come from a small pool of
// the converter's own, so a stream of same-sized pictures reuses a few buffers. An ARGB input
// equal byte for byte to the last one converted (a still screen) is answered with the last
// output, the same buffer, without a conversion. Safe from several threads.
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
    struct Conversion {
        VideoBuffer input;
        VideoBuffer output;
    };

    VideoFormat outputFormat_;
    std::shared_ptr<FrameBufferPool> pool_;
    // Holds both pictures: wrapped bytes are read-only, so the input stays as it was compared.
    mutable std::mutex lastMutex_;
    mutable std::optional<Conversion> last_;
};

}  // namespace marv::rtc
