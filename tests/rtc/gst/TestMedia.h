#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rtc/DataBuffer.h"
#include "rtc/H264Encoder.h"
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

// Wraps a real encoder and counts the pictures it was told to make keyframes.
class CountingEncoder : public VideoEncoder {
public:
    explicit CountingEncoder(std::shared_ptr<VideoEncoder> inner) : inner_(std::move(inner)) {}
    VideoCodec codec() const override { return inner_->codec(); }
    VideoFormat inputFormat() const override { return inner_->inputFormat(); }
    std::optional<EncodedVideoFrame> encode(const VideoBuffer& picture, std::uint64_t timestampUs,
                                            bool forceKeyFrame) override {
        if (forceKeyFrame) {
            ++forcedKeyFrames;
        }
        return inner_->encode(picture, timestampUs, forceKeyFrame);
    }
    std::atomic<int> forcedKeyFrames = 0;

private:
    std::shared_ptr<VideoEncoder> inner_;
};

// Screen-like local media: video only, fed by a SolidColourSource, encoding the given codecs
// (VP8 over libvpx, H.264 over openh264).
class TestLocalMedia : public LocalMedia {
public:
    explicit TestLocalMedia(std::vector<VideoCodec> codecs = {VideoCodec::VP8})
        : LocalMedia(true, false, nullptr), codecs_(std::move(codecs)) {}
    std::shared_ptr<SolidColourSource> source() const {
        return std::static_pointer_cast<SolidColourSource>(videoSource());
    }
    // Keyframes forced on the encoder of a codec so far (on request or for a new sink).
    int forcedKeyFrames(VideoCodec codec) const {
        std::lock_guard lock(mutex_);
        for (const auto& encoder : encoders_) {
            if (encoder->codec() == codec) {
                return encoder->forcedKeyFrames.load();
            }
        }
        return 0;
    }

protected:
    std::shared_ptr<VideoSource> createVideoSource() override {
        return std::make_shared<SolidColourSource>();
    }
    std::shared_ptr<ImageConverter> createImageConverter(VideoFormat format) override {
        return std::make_shared<ImageConverter>(format);
    }
    std::shared_ptr<VideoEncoder> createVp8Encoder() override {
        return counted(VideoCodec::VP8, [] { return std::make_shared<Vp8Encoder>(); });
    }
    std::shared_ptr<VideoEncoder> createH264Encoder() override {
        return counted(VideoCodec::H264, [] { return std::make_shared<H264Encoder>(); });
    }

private:
    template <typename Make>
    std::shared_ptr<VideoEncoder> counted(VideoCodec codec, Make make) {
        if (std::find(codecs_.begin(), codecs_.end(), codec) == codecs_.end()) {
            return nullptr;
        }
        auto encoder = std::make_shared<CountingEncoder>(make());
        std::lock_guard lock(mutex_);
        encoders_.push_back(encoder);
        return encoder;
    }

    const std::vector<VideoCodec> codecs_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<CountingEncoder>> encoders_;
};

// Stands in for an H.264 decoder, which the product has none of: keeps the access units that
// arrive, exactly as the depayloader gave them, and makes no picture.
class CapturingH264Decoder : public VideoDecoder {
public:
    VideoCodec codec() const override { return VideoCodec::H264; }
    std::optional<VideoBuffer> decode(const EncodedVideoFrame& frame) override {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        return std::nullopt;
    }
    std::vector<EncodedVideoFrame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<EncodedVideoFrame> frames_;
};

// A viewer's remote media: VP8 into an image-view sink, Opus (and the stack's G.722) audio; or,
// for an H.264 viewer, only a CapturingH264Decoder for video.
class TestRemoteMedia : public RemoteMedia {
public:
    explicit TestRemoteMedia(bool h264Only = false)
        : RemoteMedia(false, false, nullptr), h264Only_(h264Only) {}
    std::shared_ptr<CapturingH264Decoder> h264() const { return h264_; }

protected:
    std::shared_ptr<VideoSink> createViewSink() override {
        return std::make_shared<ImageViewSink>();
    }
    std::shared_ptr<ImageConverter> createImageConverter(VideoFormat format) override {
        return std::make_shared<ImageConverter>(format);
    }
    std::shared_ptr<VideoDecoder> createVp8Decoder() override {
        return h264Only_ ? nullptr : std::make_shared<Vp8Decoder>();
    }
    std::shared_ptr<VideoDecoder> createH264Decoder() override {
        if (h264Only_) {
            h264_ = std::make_shared<CapturingH264Decoder>();
        }
        return h264_;
    }
    std::shared_ptr<AudioDecoder> createOpusDecoder(AudioConfig config) override {
        return std::make_shared<OpusDecoder>(config);
    }

private:
    const bool h264Only_;
    std::shared_ptr<CapturingH264Decoder> h264_;
};

inline std::shared_ptr<TestLocalMedia> startedLocalMedia(std::vector<VideoCodec> codecs = {
                                                             VideoCodec::VP8}) {
    auto local = std::make_shared<TestLocalMedia>(std::move(codecs));
    local->initialize();
    local->start();
    return local;
}

inline std::shared_ptr<TestRemoteMedia> initializedRemoteMedia(bool h264Only = false) {
    auto remote = std::make_shared<TestRemoteMedia>(h264Only);
    remote->initialize();
    return remote;
}

}  // namespace marv::rtc::testing
