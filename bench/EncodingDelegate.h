#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rtc/ImageConverter.h"
#include "rtc/Vp8Encoder.h"
#include "sharing/ScreenVideoSourceDelegate.h"

namespace marv::bench {

// The local media's work on each captured frame, on the recorder's thread: one converter to I420
// and one VP8 encoder for the whole run, as in a sharing session. Without `encode` the frames
// stop after the conversion.
struct EncodingDelegate : sharing::ScreenVideoSourceDelegate {
    explicit EncodingDelegate(bool encode = true) : encode(encode) {}

    const bool encode;
    rtc::ImageConverter toI420{rtc::VideoFormat::I420};
    rtc::Vp8Encoder encoder;
    std::uint64_t timestampUs = 0;
    // Encoded bytes so far.
    std::size_t bytes = 0;

    void didProcessFrameWithWidth(std::int64_t width, std::int64_t height,
                                  std::shared_ptr<const std::vector<std::uint8_t>> data) override {
        rtc::VideoBuffer argb(static_cast<int>(width), static_cast<int>(height),
                              rtc::DataBuffer(std::move(data)), rtc::VideoFormat::ARGB);
        auto i420 = toI420.convert(argb);
        if (encode) {
            auto frame = encoder.encode(i420, timestampUs, false);
            bytes += frame ? frame->data->size() : 0;
        }
        // One capture interval.
        timestampUs += 300000;
    }
};

}  // namespace marv::bench
