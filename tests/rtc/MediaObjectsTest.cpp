/*
 * Tests LocalMedia and RemoteMedia through subclasses that override every factory hook. Each hook
 * records a call string and returns a fake, a real codec or nullptr, as the test configures. The
 * order of those strings checks the order hooks are asked during initialize, and a missing encoder
 * or decoder must make initialize throw with the matching MediaTexts message. The flow tests raise
 * frames on a manual source and check that each codec is encoded only while it has a sink or an
 * active recorder, once per frame, that its bytes are shared among its sinks, and that keyframes
 * are forced for a codec's first sink and on request. On the remote side, pushed packets are
 * decoded into sinks and dropped when no decoder exists or after destroy. Media must be made with
 * make_shared, initialised once, then started and stopped, and finally destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rtc/Exception.h"
#include "rtc/G711Decoder.h"
#include "rtc/ImageViewSink.h"
#include "rtc/LocalMedia.h"
#include "rtc/MediaTexts.h"
#include "rtc/RemoteMedia.h"
#include "rtc/Vp8Decoder.h"
#include "rtc/Vp8Encoder.h"

namespace marv::rtc {
namespace {

using Calls = std::vector<std::string>;

// Formats a config as rate/channels, for example {48000, 2} as "48000/2", the form used in the
// expected call lists.
std::string describe(AudioConfig config) {
    return std::to_string(config.clockRate) + "/" + std::to_string(config.channelCount);
}

// Wraps a real VP8 encoder, counting encodes and which were asked to be keyframes.
class CountingEncoder : public VideoEncoder {
public:
    // The codec passed in is only what codec() reports; the encoding itself is always done by the
    // inner VP8 encoder.
    explicit CountingEncoder(VideoCodec codec) : codec_(codec) {}
    VideoCodec codec() const override { return codec_; }
    std::optional<EncodedVideoFrame> encode(const VideoBuffer& picture, std::uint64_t timestampUs,
                                            bool forceKeyFrame) override {
        ++encodes;
        forced.push_back(forceKeyFrame);
        return inner_.encode(picture, timestampUs, forceKeyFrame);
    }
    // encodes is atomic; forced keeps each call's keyframe flag in call order for the tests to
    // compare.
    std::atomic<int> encodes{0};
    std::vector<bool> forced;

private:
    VideoCodec codec_;
    Vp8Encoder inner_;
};

// A video source whose start and stop resolve at once; tests push frames into it with raiseFrame.
class ManualSource : public VideoSource {
public:
    ManualSource() : VideoSource(VideoFormat::ARGB) {}

protected:
    PromisePtr doStart() override { return Promise::resolved(); }
    PromisePtr doStop() override { return Promise::resolved(); }
};

// Collects every written sample, interleaved, in the order it arrives.
class FakeAudioSink : public AudioSink {
public:
    explicit FakeAudioSink(AudioConfig config) : config_(config) {}
    AudioConfig config() const override { return config_; }
    void write(std::span<const std::int16_t> pcm) override {
        samples.insert(samples.end(), pcm.begin(), pcm.end());
    }
    std::vector<std::int16_t> samples;

private:
    AudioConfig config_;
};

// Starts inactive and only counts writes, so a test can see whether frames reach a recorder.
class FakeVideoRecorder : public VideoRecorder {
public:
    bool active() const override { return active_; }
    void activate() override { active_ = true; }
    void deactivate() override { active_ = false; }
    void write(const EncodedVideoFrame&) override { ++writes; }
    int writes = 0;

private:
    bool active_ = false;
};

// Which hooks answer; every hook notes that it was asked.
struct Answers {
    bool videoSource = true;
    bool vp8 = true;
    bool h264 = true;
    // VP9 declines by default, so the default codec list is VP8 then H.264.
    bool vp9 = false;
    bool audioEncoders = true;
};

// Every hook appends its name, with the format or config where there is one, before deciding what
// to return. Objects it creates are kept in public fields so tests can reach the encoders, the
// source and the view.
class ProbeLocalMedia : public LocalMedia {
public:
    ProbeLocalMedia(bool disableAudio, bool disableVideo, Answers answers = {})
        : LocalMedia(disableAudio, disableVideo, nullptr), answers_(answers) {}

    Calls calls;
    std::shared_ptr<CountingEncoder> vp8;
    std::shared_ptr<CountingEncoder> h264;
    std::shared_ptr<ManualSource> source;
    std::shared_ptr<ImageViewSink> view;

protected:
    std::shared_ptr<VideoSource> createVideoSource() override {
        calls.push_back("videoSource");
        if (answers_.videoSource) {
            source = std::make_shared<ManualSource>();
        }
        // When the source is not answered, the field is still null and null is returned.
        return source;
    }
    std::shared_ptr<VideoSink> createViewSink() override {
        calls.push_back("viewSink");
        return view = std::make_shared<ImageViewSink>();
    }
    std::shared_ptr<ImageConverter> createImageConverter(VideoFormat format) override {
        calls.push_back("imageConverter:" + std::string(format.name()));
        return std::make_shared<ImageConverter>(format);
    }
    std::shared_ptr<VideoEncoder> createVp8Encoder() override {
        calls.push_back("vp8Encoder");
        return answers_.vp8 ? (vp8 = std::make_shared<CountingEncoder>(VideoCodec::VP8)) : nullptr;
    }
    std::shared_ptr<VideoEncoder> createH264Encoder() override {
        calls.push_back("h264Encoder");
        // A VP8 encoder behind the H.264 name: this test is about the plumbing, not the codec.
        return answers_.h264 ? (h264 = std::make_shared<CountingEncoder>(VideoCodec::H264))
                             : nullptr;
    }
    std::shared_ptr<VideoEncoder> createVp9Encoder() override {
        calls.push_back("vp9Encoder");
        return answers_.vp9 ? std::make_shared<CountingEncoder>(VideoCodec::VP9) : nullptr;
    }
    std::shared_ptr<AudioSource> createAudioSource(AudioConfig config) override {
        calls.push_back("audioSource:" + describe(config));
        // Audio initialisation goes ahead without a source, as the expected calls with audio show.
        return nullptr;
    }
    std::shared_ptr<AudioEncoder> createOpusEncoder(AudioConfig config) override {
        return audioEncoder("opusEncoder", config);
    }
    std::shared_ptr<AudioEncoder> createG722Encoder(AudioConfig config) override {
        return audioEncoder("g722Encoder", config);
    }
    std::shared_ptr<AudioEncoder> createPcmuEncoder(AudioConfig config) override {
        return audioEncoder("pcmuEncoder", config);
    }
    std::shared_ptr<AudioEncoder> createPcmaEncoder(AudioConfig config) override {
        return audioEncoder("pcmaEncoder", config);
    }
    std::shared_ptr<AudioRecorder> createAudioRecorder(AudioCodec format) override {
        calls.push_back("audioRecorder:" + std::string(toString(format)));
        return nullptr;
    }
    std::shared_ptr<VideoRecorder> createVideoRecorder(VideoCodec format) override {
        calls.push_back("videoRecorder:" + std::string(toString(format)));
        return std::make_shared<FakeVideoRecorder>();
    }

private:
    // Records name:config and returns null when audio encoders are switched off.
    std::shared_ptr<AudioEncoder> audioEncoder(const std::string& name, AudioConfig config) {
        calls.push_back(name + ":" + describe(config));
        if (!answers_.audioEncoders) {
            return nullptr;
        }
        // The base's own G.722 encoder stands in for every codec: only the order matters here.
        return LocalMedia::createG722Encoder(config);
    }

    Answers answers_;
};

TEST(LocalMediaTest, InitialisationAsksTheHooksInOrder) {
    struct Case {
        const char* name;
        bool disableAudio;
        Calls expected;
    };
    // The view sink and ARGB converter come first. Each answered encoder is followed by its I420
    // converter and its recorder, while VP9 declines and so has nothing after it. The audio hooks,
    // source then each encoder with its recorder, come before all video hooks.
    const Calls video = {
        "videoSource",         "viewSink",          "imageConverter:ARGB", "vp8Encoder",
        "imageConverter:I420", "videoRecorder:VP8", "h264Encoder",         "imageConverter:I420",
        "videoRecorder:H264",  "vp9Encoder"};
    Calls withAudio = {"audioSource:48000/2", "opusEncoder:48000/2", "audioRecorder:opus",
                       "g722Encoder:16000/1", "audioRecorder:G722",  "pcmuEncoder:8000/1",
                       "audioRecorder:PCMU",  "pcmaEncoder:8000/1",  "audioRecorder:PCMA"};
    withAudio.insert(withAudio.end(), video.begin(), video.end());
    // The screen case disables audio, so no audio hook is asked at all.
    for (const Case& c : {Case{"screen", true, video}, Case{"audio and video", false, withAudio}}) {
        auto media = std::make_shared<ProbeLocalMedia>(c.disableAudio, false);
        EXPECT_TRUE(media->calls.empty()) << "construction asks nothing";
        media->initialize();
        EXPECT_EQ(media->calls, c.expected) << c.name;
        EXPECT_EQ(media->videoEncoderCodecs(),
                  (std::vector<VideoCodec>{VideoCodec::VP8, VideoCodec::H264}));
        // A second initialize on the same media throws.
        EXPECT_THROW(media->initialize(), std::logic_error);
    }
}

TEST(LocalMediaTest, RefusesToInitialiseWithoutEncoders) {
    struct Case {
        bool disableAudio;
        Answers answers;
        std::string_view error;
    };
    // Designated initialisers change only the named answers; the rest keep their defaults.
    const Case cases[] = {
        {true, {.vp8 = false, .h264 = false}, MediaTexts::kNoVideoEncoder},
        {false, {.audioEncoders = false}, MediaTexts::kNoAudioEncoder},
    };
    for (const Case& c : cases) {
        auto media = std::make_shared<ProbeLocalMedia>(c.disableAudio, false, c.answers);
        try {
            media->initialize();
            ADD_FAILURE() << "initialised: " << c.error;
        } catch (const Exception& e) {
            EXPECT_EQ(e.what(), c.error);
        }
        // After a failed initialize, start returns a rejected promise.
        EXPECT_EQ(media->start()->state(), Promise::State::Rejected);
    }
    // With video disabled, no video encoder is needed (and none is asked for).
    auto audioOnly = std::make_shared<ProbeLocalMedia>(false, true);
    EXPECT_NO_THROW(audioOnly->initialize());
    EXPECT_TRUE(audioOnly->videoEncoderCodecs().empty());
}

// Every byte, alpha included, is set to level.
VideoFrame grey(int width, int height, std::uint8_t level) {
    return VideoFrame(VideoBuffer(width, height,
                                  DataBuffer::take(std::vector<std::uint8_t>(
                                      static_cast<std::size_t>(width) * height * 4, level)),
                                  VideoFormat::ARGB));
}

class LocalMediaFlowTest : public ::testing::Test {
protected:
    // Builds a video-only media, initialised and started. The resolved promise must hold the media
    // itself as shared_ptr<LocalMedia>; any_cast throws if the result has another type.
    void SetUp() override {
        media = std::make_shared<ProbeLocalMedia>(true, false);
        media->initialize();
        auto started = media->start();
        ASSERT_EQ(started->state(), Promise::State::Resolved);
        auto self = std::any_cast<std::shared_ptr<LocalMedia>>(started->result());
        EXPECT_EQ(self.get(), media.get());
    }
    std::shared_ptr<ProbeLocalMedia> media;
};

TEST_F(LocalMediaFlowTest, OneEncodePerFrameFeedsEverySinkOfItsCodec) {
    std::vector<EncodedVideoFrame> first;
    std::vector<EncodedVideoFrame> second;
    media->addEncodedVideoSink(VideoCodec::VP8,
                               [&](const EncodedVideoFrame& f) { first.push_back(f); });
    media->addEncodedVideoSink(VideoCodec::VP8,
                               [&](const EncodedVideoFrame& f) { second.push_back(f); });

    for (int n = 0; n < 3; ++n) {
        // raiseFrame returns true while the source is started; the levels 0, 40 and 80 make every
        // picture differ.
        ASSERT_TRUE(media->source->raiseFrame(grey(64, 48, static_cast<std::uint8_t>(40 * n))));
    }
    EXPECT_EQ(media->vp8->encodes.load(), 3);
    // H.264 has neither a sink nor an active recorder, so its encoder is never called.
    EXPECT_EQ(media->h264->encodes.load(), 0) << "no sink, no encode";
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Equal data pointers show one encode per frame whose bytes are handed to both sinks.
        EXPECT_EQ(first[i].data.get(), second[i].data.get()) << "bytes shared, not copied";
    }
    EXPECT_TRUE(first[0].keyFrame);
    EXPECT_FALSE(first[1].keyFrame);
    // The view sink receives every raw frame.
    EXPECT_EQ(media->view->frameCount(), 3u);
}

TEST_F(LocalMediaFlowTest, KeyFramesForNewSinksAndOnRequest) {
    int h264Frames = 0;
    media->addEncodedVideoSink(VideoCodec::VP8, [](const EncodedVideoFrame&) {});
    media->source->raiseFrame(grey(64, 48, 10));
    media->source->raiseFrame(grey(64, 48, 20));
    media->requestKeyFrame(VideoCodec::VP8);
    media->source->raiseFrame(grey(64, 48, 30));
    media->source->raiseFrame(grey(64, 48, 40));
    // The first frame is forced because VP8 just gained its first sink, and the third because of
    // the request.
    EXPECT_EQ(media->vp8->forced, (std::vector<bool>{true, false, true, false}));

    // A codec that gains its first sink starts with a keyframe.
    auto id = media->addEncodedVideoSink(VideoCodec::H264,
                                         [&](const EncodedVideoFrame&) { ++h264Frames; });
    media->source->raiseFrame(grey(64, 48, 50));
    media->removeEncodedVideoSink(id);
    media->source->raiseFrame(grey(64, 48, 60));
    // The single entry is the forced first frame. Once the sink is removed, H.264 is not encoded
    // again.
    EXPECT_EQ(media->h264->forced, (std::vector<bool>{true}));
    EXPECT_EQ(h264Frames, 1);
}

TEST_F(LocalMediaFlowTest, ActiveRecorderAloneKeepsItsCodecEncoding) {
    // The recorders come in VP8 then H.264 order, the order their hooks were asked.
    auto recorders = media->videoRecorders();
    ASSERT_EQ(recorders.size(), 2u);
    auto vp8Recorder = std::static_pointer_cast<FakeVideoRecorder>(recorders[0]);
    media->source->raiseFrame(grey(64, 48, 10));
    // An inactive recorder gets nothing, and with no sink it does not cause an encode either.
    EXPECT_EQ(vp8Recorder->writes, 0);
    vp8Recorder->activate();
    media->source->raiseFrame(grey(64, 48, 20));
    EXPECT_EQ(vp8Recorder->writes, 1);
    // The H.264 recorder stays inactive, so H.264 is still not encoded.
    EXPECT_EQ(media->h264->encodes.load(), 0);
}

TEST_F(LocalMediaFlowTest, StopAndDestroyEndTheFlow) {
    int delivered = 0;
    media->addEncodedVideoSink(VideoCodec::VP8, [&](const EncodedVideoFrame&) { ++delivered; });
    EXPECT_EQ(media->stop()->state(), Promise::State::Resolved);
    EXPECT_EQ(media->source->state(), VideoSource::State::Stopped);
    // Stopping stops the source, after which raiseFrame refuses frames.
    EXPECT_FALSE(media->source->raiseFrame(grey(64, 48, 10)));

    // After a stop the same media can be started again.
    media->start();
    media->source->raiseFrame(grey(64, 48, 10));
    EXPECT_EQ(delivered, 1);
    // Destroying a media whose source still runs: nothing is encoded any more, and the source
    // (which refuses destruction while started) is left to its owner.
    media->destroy();
    EXPECT_EQ(media->state(), LocalMedia::State::Destroyed);
    media->source->raiseFrame(grey(64, 48, 20));
    EXPECT_EQ(delivered, 1);
    // After destroy, start is rejected and a second destroy must not throw.
    EXPECT_EQ(media->start()->state(), Promise::State::Rejected);
    EXPECT_NO_THROW(media->destroy());
}

TEST_F(LocalMediaFlowTest, SinksComeAndGoWhileFramesFlow) {
    // Connections attach and detach sinks and ask for keyframes on their own threads while the
    // capture raises frames on another.
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    // Adds a sink, asks for a keyframe and removes the sink in a tight loop until the capture loop
    // is done.
    std::thread connections([&] {
        while (!done) {
            auto id = media->addEncodedVideoSink(VideoCodec::VP8,
                                                 [&](const EncodedVideoFrame&) { ++delivered; });
            media->requestKeyFrame(VideoCodec::VP8);
            media->removeEncodedVideoSink(id);
        }
    });
    int kept = 0;
    media->addEncodedVideoSink(VideoCodec::VP8, [&](const EncodedVideoFrame&) { ++kept; });
    for (int n = 0; n < 40; ++n) {
        media->source->raiseFrame(grey(64, 48, static_cast<std::uint8_t>(n)));
    }
    done = true;
    connections.join();
    // The sink kept throughout sees all 40 frames, and every frame is encoded exactly once despite
    // the keyframe requests. The delivered count is never asserted.
    EXPECT_EQ(kept, 40);
    EXPECT_EQ(media->vp8->encodes.load(), 40);
}

TEST(LocalMediaTest, MediaNotOwnedBySharedPointerCannotInitialise) {
    // The same setup that initialises under make_shared throws logic_error on the stack.
    ProbeLocalMedia media(true, false);
    EXPECT_THROW(media.initialize(), std::logic_error);
}

// audioDecoders toggles the G.722 and PCMU decoders, and vp8 toggles the only video decoder. The
// Opus, PCMA, H.264 and VP9 hooks always decline, and no recorder is ever created.
class ProbeRemoteMedia : public RemoteMedia {
public:
    ProbeRemoteMedia(bool disableAudio, bool disableVideo, bool audioDecoders = true,
                     bool vp8 = true)
        : RemoteMedia(disableAudio, disableVideo, nullptr),
          audioDecoders_(audioDecoders),
          vp8_(vp8) {}

    Calls calls;
    std::shared_ptr<FakeAudioSink> pcmuSink;

protected:
    std::shared_ptr<AudioSink> createAudioSink(AudioConfig config) override {
        calls.push_back("audioSink:" + describe(config));
        auto sink = std::make_shared<FakeAudioSink>(config);
        // Keeps the first 8000/1 sink, the one made after the PCMU decoder answers, so tests can
        // read its samples.
        if (config == AudioConfig{8000, 1} && !pcmuSink) {
            pcmuSink = sink;
        }
        return sink;
    }
    std::shared_ptr<VideoSink> createViewSink() override {
        calls.push_back("viewSink");
        return std::make_shared<ImageViewSink>();
    }
    std::shared_ptr<ImageConverter> createImageConverter(VideoFormat format) override {
        calls.push_back("imageConverter:" + std::string(format.name()));
        return std::make_shared<ImageConverter>(format);
    }
    std::shared_ptr<VideoDecoder> createVp8Decoder() override {
        calls.push_back("vp8Decoder");
        return vp8_ ? std::make_shared<Vp8Decoder>() : nullptr;
    }
    std::shared_ptr<VideoDecoder> createH264Decoder() override {
        calls.push_back("h264Decoder");
        return nullptr;
    }
    std::shared_ptr<VideoDecoder> createVp9Decoder() override {
        calls.push_back("vp9Decoder");
        return nullptr;
    }
    std::shared_ptr<AudioDecoder> createOpusDecoder(AudioConfig config) override {
        calls.push_back("opusDecoder:" + describe(config));
        return nullptr;
    }
    std::shared_ptr<AudioDecoder> createG722Decoder(AudioConfig config) override {
        calls.push_back("g722Decoder:" + describe(config));
        return audioDecoders_ ? RemoteMedia::createG722Decoder(config) : nullptr;
    }
    std::shared_ptr<AudioDecoder> createPcmuDecoder(AudioConfig config) override {
        calls.push_back("pcmuDecoder:" + describe(config));
        return audioDecoders_ ? std::make_shared<G711Decoder>(AudioCodec::PCMU) : nullptr;
    }
    std::shared_ptr<AudioDecoder> createPcmaDecoder(AudioConfig config) override {
        calls.push_back("pcmaDecoder:" + describe(config));
        return nullptr;
    }
    std::shared_ptr<AudioRecorder> createAudioRecorder(AudioCodec format) override {
        calls.push_back("audioRecorder:" + std::string(toString(format)));
        return nullptr;
    }
    std::shared_ptr<VideoRecorder> createVideoRecorder(VideoCodec format) override {
        calls.push_back("videoRecorder:" + std::string(toString(format)));
        return nullptr;
    }

private:
    bool audioDecoders_;
    bool vp8_;
};

TEST(RemoteMediaTest, InitialisationAsksTheHooksInOrder) {
    auto media = std::make_shared<ProbeRemoteMedia>(false, false);
    EXPECT_TRUE(media->calls.empty());
    media->initialize();
    // A sink and recorder are asked for only after a decoder answers, so nothing follows opus or
    // pcma. The view sink is asked before any video decoder, and the converter and recorder only
    // after VP8 answers.
    const Calls expected = {"opusDecoder:48000/2", "g722Decoder:16000/1", "audioSink:16000/1",
                            "audioRecorder:G722",  "pcmuDecoder:8000/1",  "audioSink:8000/1",
                            "audioRecorder:PCMU",  "pcmaDecoder:8000/1",  "viewSink",
                            "vp8Decoder",          "imageConverter:ARGB", "videoRecorder:VP8",
                            "h264Decoder",         "vp9Decoder"};
    EXPECT_EQ(media->calls, expected);
    EXPECT_EQ(media->videoDecoderCodecs(), (std::vector<VideoCodec>{VideoCodec::VP8}));
    EXPECT_EQ(media->audioDecoderCodecs(),
              (std::vector<AudioCodec>{AudioCodec::G722, AudioCodec::PCMU}));
}

TEST(RemoteMediaTest, RefusesToInitialiseWithoutDecoders) {
    struct Case {
        bool disableAudio;
        bool audioDecoders;
        bool vp8;
        std::string_view error;  // empty: initialises
    };
    // With audio disabled, missing audio decoders do not stop initialisation.
    const Case cases[] = {
        {false, false, true, MediaTexts::kNoAudioDecoder},
        {false, true, false, MediaTexts::kNoVideoDecoder},
        {true, false, true, ""},
    };
    for (const Case& c : cases) {
        auto media =
            std::make_shared<ProbeRemoteMedia>(c.disableAudio, false, c.audioDecoders, c.vp8);
        if (c.error.empty()) {
            EXPECT_NO_THROW(media->initialize());
            continue;
        }
        try {
            media->initialize();
            ADD_FAILURE() << "initialised: " << c.error;
        } catch (const Exception& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(RemoteMediaTest, DecodesPushedMediaIntoItsSinks) {
    auto media = std::make_shared<ProbeRemoteMedia>(false, false);
    media->initialize();

    Vp8Encoder encoder;
    // A 64x48 grey picture at level 200 is converted to I420 and encoded as a keyframe.
    VideoBuffer i420 = ImageConverter(VideoFormat::I420).convert(grey(64, 48, 200).buffer());
    auto frame = encoder.encode(i420, 0, true);
    ASSERT_TRUE(frame);
    media->pushEncodedVideo(VideoCodec::H264, *frame);  // no decoder: dropped
    EXPECT_EQ(media->viewSink()->frameCount(), 0u);
    media->pushEncodedVideo(VideoCodec::VP8, *frame);
    auto shown = media->viewSink()->latestFrame();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->format(), VideoFormat::ARGB);
    EXPECT_EQ(shown->width(), 64);
    // Byte 0 is the blue channel; the grey level must survive within 4.
    EXPECT_NEAR(shown->planeData(0)[0], 200, 4);

    const std::uint8_t silence[] = {0xFF, 0xFF, 0x80};
    media->pushEncodedAudio(AudioCodec::PCMU, silence, sizeof silence, 0);
    media->pushEncodedAudio(AudioCodec::Opus, silence, sizeof silence, 0);  // no decoder
    // The three PCMU codes decode to the values that the G.711 table test gives for them. The Opus
    // push adds nothing.
    EXPECT_EQ(media->pcmuSink->samples, (std::vector<std::int16_t>{0, 0, 32124}));

    media->destroy();
    media->pushEncodedVideo(VideoCodec::VP8, *frame);
    media->pushEncodedAudio(AudioCodec::PCMU, silence, sizeof silence, 0);
    // Pushes after destroy are ignored: the PCMU sink keeps its three samples.
    EXPECT_EQ(media->pcmuSink->samples.size(), 3u);
}

}  // namespace
}  // namespace marv::rtc
