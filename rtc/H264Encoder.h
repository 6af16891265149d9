#pragma once

#include <memory>

#include "rtc/VideoEncoder.h"

namespace marv::rtc {

// H.264 encoder over openh264, Constrained Baseline (CAVLC, no B frames, single slice), tuned for
// realtime screen content on one thread. Output: one access unit per picture in Annex B form
// (start codes); every IDR carries SPS and PPS in front of it.
class H264Encoder : public VideoEncoder {
public:
    struct Settings {
        // Target bitrate in kbit/s (see Vp8Encoder for the reasoning at 3.3 frames per second).
        unsigned targetBitrateKbps = 1200;
        double frameRate = 10.0 / 3.0;
    };

    H264Encoder();
    explicit H264Encoder(Settings settings);
    ~H264Encoder() override;

    VideoCodec codec() const override { return VideoCodec::H264; }
    std::optional<EncodedVideoFrame> encode(const VideoBuffer& picture, std::uint64_t timestampUs,
                                            bool forceKeyFrame) override;

private:
    struct Codec;
    void open(int width, int height);

    Settings settings_;
    std::unique_ptr<Codec> codec_;
};

}  // namespace marv::rtc
