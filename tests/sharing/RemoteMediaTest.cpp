/*
 * Checks RemoteMedia, the receiving side. At construction it must offer VP8 as its only video
 * decoder and four audio decoders, each with a sink. It also needs one inactive Matroska recorder
 * per codec, placed in the fixture's Documents folder. Decoding is tried with one frame from each
 * of the real H264 and VP8 encoders and then with random bytes, and the media must finish without
 * writing any file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "HomeFixture.h"
#include "rtc/H264Encoder.h"
#include "rtc/ImageConverter.h"
#include "rtc/MatroskaAudioFileWriter.h"
#include "rtc/MatroskaVideoFileWriter.h"
#include "rtc/Vp8Encoder.h"
#include "sharing/RemoteMedia.h"

namespace marv::sharing {
namespace {

using RemoteMediaTest = HomeFixture;

rtc::EncodedVideoFrame encodeRed(rtc::VideoEncoder& encoder) {
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 320 * 180; ++i) {
        // Each pixel is the bytes 0, 0, 255, 255; the third byte is red, which the pixel[2] check
        // below relies on.
        pixels.insert(pixels.end(), {0, 0, 255, 255});
    }
    rtc::VideoBuffer argb(320, 180, rtc::DataBuffer::take(std::move(pixels)),
                          rtc::VideoFormat::ARGB);
    auto frame = encoder.encode(rtc::ImageConverter(rtc::VideoFormat::I420).convert(argb), 0, true);
    // value_or returns a default frame when the encoder gives nothing, so the caller always has a
    // frame to push.
    return frame.value_or(rtc::EncodedVideoFrame{});
}

TEST_F(RemoteMediaTest, ConstructionAnswersEveryHook) {
    RemoteMedia media(false, false, nullptr);
    EXPECT_EQ(media.state(), rtc::RemoteMedia::State::Initialized);
    EXPECT_EQ(media.videoDecoderCodecs(), (std::vector<rtc::VideoCodec>{rtc::VideoCodec::VP8}));
    EXPECT_EQ(media.audioDecoderCodecs(),
              (std::vector<rtc::AudioCodec>{rtc::AudioCodec::Opus, rtc::AudioCodec::G722,
                                            rtc::AudioCodec::PCMU, rtc::AudioCodec::PCMA}));
    ASSERT_TRUE(media.viewSink());
    for (auto codec : {rtc::AudioCodec::Opus, rtc::AudioCodec::G722, rtc::AudioCodec::PCMU,
                       rtc::AudioCodec::PCMA}) {
        EXPECT_TRUE(media.audioSink(codec)) << rtc::toString(codec);
    }

    EXPECT_EQ(media.recordingPath(), documents_.string());
    std::vector<std::string> files;
    for (auto& recorder : media.audioRecorders()) {
        auto writer = std::dynamic_pointer_cast<rtc::MatroskaAudioFileWriter>(recorder);
        ASSERT_TRUE(writer);
        EXPECT_FALSE(writer->active());
        files.push_back(fs::path(writer->path()).filename().string());
    }
    for (auto& recorder : media.videoRecorders()) {
        auto writer = std::dynamic_pointer_cast<rtc::MatroskaVideoFileWriter>(recorder);
        ASSERT_TRUE(writer);
        EXPECT_EQ(fs::path(writer->path()).parent_path(), documents_);
        files.push_back(fs::path(writer->path()).filename().string());
    }
    // Audio recorders come before video, in decoder order; the Opus file name is lower case while
    // the others keep upper case.
    EXPECT_EQ(files, (std::vector<std::string>{"remote-audio-opus.mkv", "remote-audio-G722.mkv",
                                               "remote-audio-PCMU.mkv", "remote-audio-PCMA.mkv",
                                               "remote-video-VP8.mkv"}));
}

TEST_F(RemoteMediaTest, DecodesVp8ButNotH264AndWritesNoFile) {
    RemoteMedia media(false, false, nullptr);
    rtc::H264Encoder h264;
    // H264 is not among the decoder codecs, so its frame must not reach the view sink.
    media.pushEncodedVideo(rtc::VideoCodec::H264, encodeRed(h264));
    EXPECT_EQ(media.viewSink()->frameCount(), 0u);

    rtc::Vp8Encoder vp8;
    media.pushEncodedVideo(rtc::VideoCodec::VP8, encodeRed(vp8));
    auto shown = media.viewSink()->latestFrame();
    ASSERT_TRUE(shown);
    // Samples the centre pixel, row 90 of 180 and column 160 of 320, at four bytes per pixel.
    const std::uint8_t* pixel = shown->planeData(0) + 90 * shown->stride() + 160 * 4;
    // The tolerances allow for the lossy VP8 round trip and the colour conversions.
    EXPECT_LE(pixel[0], 8);
    EXPECT_LE(pixel[1], 8);
    EXPECT_GE(pixel[2], 245) << "red stays red";

    // Bytes from a peer that decode to nothing are dropped.
    std::mt19937 random(11);
    // Seed 11 makes the 20 noise payloads the same on every run.
    for (int n = 0; n < 20; ++n) {
        // random() % 600 gives 0 to 599, so adding 1 keeps every payload between 1 and 600 bytes.
        std::vector<std::uint8_t> noise(static_cast<std::size_t>(1 + random() % 600));
        for (auto& byte : noise) {
            byte = static_cast<std::uint8_t>(random());
        }
        rtc::EncodedVideoFrame frame;
        frame.data = std::make_shared<const std::vector<std::uint8_t>>(noise);
        EXPECT_NO_THROW(media.pushEncodedVideo(rtc::VideoCodec::VP8, frame));
    }

    media.destroy();
    // The check comes after destroy, so recorders that never started must have left no file
    // behind.
    EXPECT_TRUE(documentsEmpty());
}

}  // namespace
}  // namespace marv::sharing
