#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtc/DataBuffer.h"
#include "rtc/ImageConverter.h"
#include "rtc/ImageViewSink.h"
#include "rtc/LocalMedia.h"
#include "rtc/OpusDecoder.h"
#include "rtc/RemoteMedia.h"
#include "rtc/VideoSource.h"
#include "rtc/Vp8Decoder.h"
#include "rtc/Vp8Encoder.h"

namespace marv::rtc::testing {

// A video source the test raises frames into by hand: a solid ARGB picture of one colour.
class SolidColourSource : public VideoSource {
public:
    SolidColourSource() : VideoSource(VideoFormat::ARGB) {}

    static VideoBuffer picture(int width, int height, std::uint32_t argb) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = static_cast<std::uint8_t>(argb);
            pixels[i + 1] = static_cast<std::uint8_t>(argb >> 8);
            pixels[i + 2] = static_cast<std::uint8_t>(argb >> 16);
            pixels[i + 3] = static_cast<std::uint8_t>(argb >> 24);
        }
        return VideoBuffer(width, height, DataBuffer::take(std::move(pixels)), VideoFormat::ARGB);
    }

    bool raise(int width, int height, std::uint32_t argb) {
        return raiseFrame(VideoFrame(picture(width, height, argb)));
    }

protected:
    PromisePtr doStart() override { return Promise::resolved(); }
    PromisePtr doStop() override { return Promise::resolved(); }
};

// Screen-like local media: video only, VP8 over libvpx, fed by a SolidColourSource.
class TestLocalMedia : public LocalMedia {
public:
    TestLocalMedia() : LocalMedia(true, false, nullptr) {}
    std::shared_ptr<SolidColourSource> source() const {
        return std::static_pointer_cast<SolidColourSource>(videoSource());
    }

protected:
    std::shared_ptr<VideoSource> createVideoSource() override {
        return std::make_shared<SolidColourSource>();
    }
    std::shared_ptr<ImageConverter> createImageConverter(VideoFormat format) override {
        return std::make_shared<ImageConverter>(format);
    }
    std::shared_ptr<VideoEncoder> createVp8Encoder() override {
        return std::make_shared<Vp8Encoder>();
    }
};

// A viewer's remote media: VP8 into an image-view sink, Opus (and the stack's G.722) audio.
class TestRemoteMedia : public RemoteMedia {
public:
    TestRemoteMedia() : RemoteMedia(false, false, nullptr) {}

protected:
    std::shared_ptr<VideoSink> createViewSink() override {
        return std::make_shared<ImageViewSink>();
    }
    std::shared_ptr<ImageConverter> createImageConverter(VideoFormat format) override {
        return std::make_shared<ImageConverter>(format);
    }
    std::shared_ptr<VideoDecoder> createVp8Decoder() override {
        return std::make_shared<Vp8Decoder>();
    }
    std::shared_ptr<AudioDecoder> createOpusDecoder(AudioConfig config) override {
        return std::make_shared<OpusDecoder>(config);
    }
};

inline std::shared_ptr<TestLocalMedia> startedLocalMedia() {
    auto local = std::make_shared<TestLocalMedia>();
    local->initialize();
    local->start();
    return local;
}

inline std::shared_ptr<TestRemoteMedia> initializedRemoteMedia() {
    auto remote = std::make_shared<TestRemoteMedia>();
    remote->initialize();
    return remote;
}

}  // namespace marv::rtc::testing
