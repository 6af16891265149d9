#pragma once

#include <memory>

#include "rtc/VideoEncoder.h"

namespace marv::rtc {

// VP8 encoder over libvpx, tuned for realtime screen content: one thread, no lag, constant
// bitrate, screen-content mode, skipping of unchanged blocks, and a bound on keyframe size so that
// a keyframe does not stall a low-rate stream for seconds. Keyframes come on request (and, as a
// safety net for receivers that join late without asking, after a long interval).
class Vp8Encoder : public VideoEncoder {
public:
    struct Settings {
        // Target bitrate in kbit/s. Screen content at about 3.3 frames per second: at 1200
        // kbit/s a frame may take ~360 kbit, enough for crisp text at 1600 x 900.
        unsigned targetBitrateKbps = 1200;
        // Frames per second the stream is expected to run at (for rate control).
        double frameRate = 10.0 / 3.0;
        // Keyframe size bound, in percent of the per-frame target.
        unsigned maxIntraBitratePct = 900;
        // libvpx speed for realtime (0 slowest .. 16 fastest).
        int cpuUsed = 12;
    };

    Vp8Encoder();
    explicit Vp8Encoder(Settings settings);
    ~Vp8Encoder() override;

    VideoCodec codec() const override { return VideoCodec::VP8; }
    std::optional<EncodedVideoFrame> encode(const VideoBuffer& picture, std::uint64_t timestampUs,
                                            bool forceKeyFrame) override;

private:
    struct Codec;
    void open(int width, int height);

    Settings settings_;
    std::unique_ptr<Codec> codec_;
};

}  // namespace marv::rtc
