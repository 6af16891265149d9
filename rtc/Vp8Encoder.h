#pragma once

#include <memory>

#include "rtc/VideoEncoder.h"

namespace marv::rtc {

// VP8 encoder over libvpx, tuned for realtime screen content: one thread, no lag, constant
// bitrate, screen-content mode, skipping of unchanged blocks, a separate quantizer ceiling for
// keyframes, and a bound on keyframe size. Keyframes come on request, on a change of size and
// after a long interval. A picture equal to the last one encoded is encoded again until libvpx
// has refined it to its finest quantizer, then only once per `stillRepeatIntervalUs`: encode()
// gives none for the pictures in between. Called on one thread at a time.
class Vp8Encoder : public VideoEncoder {
public:
    struct Settings {
        // Target bitrate in kbit/s. At about 3.3 frames per second a frame may take ~450 kbit;
        // the static parts of a screen cost next to nothing, so most of it goes to what changed.
        unsigned targetBitrateKbps = 1500;
        // Frames per second the stream is expected to run at (for rate control).
        double frameRate = 10.0 / 3.0;
        // Quantizer ceilings (0..63). Keyframes carry the whole screen and must keep text legible
        // on their own; delta frames may blur briefly (a fast scroll) and sharpen again over the
        // next frames while the picture stands still.
        unsigned keyFrameMaxQuantizer = 36;
        unsigned deltaFrameMaxQuantizer = 52;
        // Keyframe size bound, in percent of the per-frame target (~1.7 Mbit at the defaults).
        // The keyframe quantizer ceiling wins where both cannot hold.
        unsigned maxIntraBitratePct = 400;
        // libvpx realtime speed. A positive value lets libvpx pick the speed (4..16) from the time
        // left in the frame's budget (at 3.3 frames per second there is ample, so it runs at 4,
        // its slowest); a negative one fixes the speed at its magnitude. 16 skips the motion
        // search that makes scrolling cheap. A fixed 5 saves CPU on typed and printed text but
        // costs bits there and detail on a scrolling page (bench/EncodeBench.cpp).
        int cpuUsed = 12;
        // Macroblocks whose difference to the last frame stays below this sum of absolute
        // differences are not coded: a typed glyph (hundreds of pixels changing by ~200) is far
        // above it, sensor-like noise is below it and a desktop has none.
        unsigned staticThreshold = 1000;
        // A keyframe after this many pictures even without a request (~90 s at 3.3 fps), for
        // receivers that lost one and never asked. Pictures left out as still count too.
        unsigned keyFrameInterval = 300;
        // A still picture, once refined, is sent again at this interval (microseconds of the
        // pictures' timestamps) rather than at every picture: a receiver keeps seeing a frame
        // well within the 3 s after which a browser asks for a keyframe, and a lost last packet
        // is noticed. 0 encodes every picture.
        std::uint64_t stillRepeatIntervalUs = 1000000;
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
