/*
 * Checks LocalScreenMedia inside a fixture home whose Documents folder is known. It covers the
 * constructor's values and default hooks, a full initialize, start, encode, stop and destroy
 * session, and how the recording path is chosen. The session raises raw ARGB frames through the
 * media's own video source and collects the encoded output per codec. It then checks that the
 * recorders stayed inactive, so that Documents is still empty at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "HomeFixture.h"
#include "rtc/ImageViewSink.h"
#include "rtc/MatroskaVideoFileWriter.h"
#include "sharing/LocalScreenMedia.h"

namespace marv::sharing {
namespace {

using LocalScreenMediaTest = HomeFixture;

// Builds a 1600 x 900 ARGB frame filled with a single byte value: 1600 * 900 * 4 gives 5,760,000
// bytes.
rtc::VideoFrame screenFrame(std::uint8_t level) {
    return rtc::VideoFrame(rtc::VideoBuffer(
        1600, 900, rtc::DataBuffer::take(std::vector<std::uint8_t>(1600 * 900 * 4, level)),
        rtc::VideoFormat::ARGB));
}

TEST_F(LocalScreenMediaTest, ConstructionKeepsItsValuesAndAnswersNoHook) {
    auto media = std::make_shared<LocalScreenMedia>(0x51u, 1.5, 2.0, true);
    EXPECT_EQ(media->windowId(), 0x51u);
    EXPECT_EQ(media->dpiWidth(), 1.5);
    EXPECT_EQ(media->dpiHeight(), 2.0);
    EXPECT_TRUE(media->isWindow());
    EXPECT_TRUE(media->audioDisabled());
    EXPECT_FALSE(media->videoDisabled());
    EXPECT_EQ(media->aecContext(), nullptr);
    EXPECT_EQ(media->recordingPath(), documents_.string());
    EXPECT_EQ(media->state(), rtc::LocalMedia::State::New);
    EXPECT_EQ(media->videoSource(), nullptr);
    EXPECT_TRUE(media->videoEncoderCodecs().empty());
}

TEST_F(LocalScreenMediaTest, FullSessionSendsVp8AndH264AndWritesNoFile) {
    auto media = std::make_shared<LocalScreenMedia>(0, 1.0, 1.0, false);
    media->initialize();
    EXPECT_EQ(media->videoEncoderCodecs(),
              (std::vector<rtc::VideoCodec>{rtc::VideoCodec::VP8, rtc::VideoCodec::H264}));
    EXPECT_TRUE(media->audioEncoderCodecs().empty());
    EXPECT_EQ(media->audioSource(), nullptr);
    auto source = media->videoSource();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->label(), "ScreenVideoSource");
    EXPECT_EQ(source->outputFormat(), rtc::VideoFormat::ARGB);
    EXPECT_EQ(source->state(), rtc::VideoSource::State::New) << "initialised, not running";
    auto view = std::dynamic_pointer_cast<rtc::ImageViewSink>(media->viewSink());
    ASSERT_TRUE(view);

    // Recorder paths are gathered in order, so the expectation below also fixes VP8 ahead of H264.
    std::vector<std::string> recorderFiles;
    for (auto& recorder : media->videoRecorders()) {
        auto writer = std::dynamic_pointer_cast<rtc::MatroskaVideoFileWriter>(recorder);
        ASSERT_TRUE(writer);
        EXPECT_FALSE(writer->active());
        recorderFiles.push_back(writer->path());
    }
    EXPECT_EQ(recorderFiles,
              (std::vector<std::string>{(documents_ / "local-video-VP8.mkv").string(),
                                        (documents_ / "local-video-H264.mkv").string()}));

    auto started = media->start();
    ASSERT_EQ(started->state(), rtc::Promise::State::Resolved);
    EXPECT_EQ(std::any_cast<std::shared_ptr<LocalScreenMedia>>(started->result()), media);

    std::vector<rtc::EncodedVideoFrame> vp8;
    std::vector<rtc::EncodedVideoFrame> h264;
    media->addEncodedVideoSink(rtc::VideoCodec::VP8, [&](const auto& f) { vp8.push_back(f); });
    media->addEncodedVideoSink(rtc::VideoCodec::H264, [&](const auto& f) { h264.push_back(f); });
    // A VP9 sink fails the test if anything reaches it, because the media encodes only VP8 and
    // H264.
    media->addEncodedVideoSink(rtc::VideoCodec::VP9, [&](const auto&) { ADD_FAILURE() << "VP9"; });
    for (int n = 0; n < 3; ++n) {
        source->raiseFrame(screenFrame(static_cast<std::uint8_t>(60 + n)));
    }
    // VP8 must give one encoded frame for each of the three raw frames, while H264 only has to
    // give at least one.
    ASSERT_EQ(vp8.size(), 3u);
    ASSERT_FALSE(h264.empty());
    EXPECT_TRUE(vp8[0].keyFrame);
    EXPECT_TRUE(h264[0].keyFrame);
    EXPECT_EQ(vp8[0].width, 1600);
    EXPECT_EQ(view->frameCount(), 3u);

    EXPECT_EQ(media->stop()->state(), rtc::Promise::State::Resolved);
    media->destroy();
    // The main queue is drained after destroy so that any work it posted has run before the folder
    // is checked.
    queue_->run();
    EXPECT_TRUE(documentsEmpty()) << "recording stays off: no file is ever created";
}

TEST_F(LocalScreenMediaTest, RecordingPathFollowsTheDocumentsFolder) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<std::string()> expected;
    };
    // The cases run in order on one fixture, and each keeps the earlier changes. The second case
    // removes user-dirs.dirs and falls back to $HOME/Documents. The third case also makes HOME
    // relative, which gives an empty path.
    const Case cases[] = {
        {"user-dirs entry", [] {}, [this] { return documents_.string(); }},
        {"no user-dirs file", [this] { fs::remove(home_ / ".config" / "user-dirs.dirs"); },
         [this] { return (home_ / "Documents").string(); }},
        {"no usable HOME", [] { setenv("HOME", "relative/home", 1); },
         [] { return std::string(); }},
    };
    for (const Case& c : cases) {
        c.arrange();
        EXPECT_EQ(LocalScreenMedia(0, 1.0, 1.0, false).recordingPath(), c.expected()) << c.name;
    }
}

}  // namespace
}  // namespace marv::sharing
