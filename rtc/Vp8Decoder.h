#pragma once

#include <memory>

#include "rtc/FrameBufferPool.h"
#include "rtc/VideoDecoder.h"

namespace marv::rtc {

// VP8 decoder over libvpx (one thread). Output: I420 pictures with the default stride, in
// buffers from a small pool of the decoder's own.
class Vp8Decoder : public VideoDecoder {
public:
    Vp8Decoder();
    ~Vp8Decoder() override;

    VideoCodec codec() const override { return VideoCodec::VP8; }
    std::optional<VideoBuffer> decode(const EncodedVideoFrame& frame) override;

private:
    struct Codec;
    std::unique_ptr<Codec> codec_;
    FrameBufferPool pool_;
};

}  // namespace marv::rtc
