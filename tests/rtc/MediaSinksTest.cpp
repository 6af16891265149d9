/*
 * Exercises the media sinks and sources end to end: Matroska writers for each video and audio
 * codec, the image view sink, audio playback and audio capture. The Matroska tests share a
 * pattern. A TempFolder gives each test its own directory, removed afterwards, and real encoders
 * produce the packets. The writer must create nothing until activate(), and deactivate() must
 * leave a file with the Matroska signature. Video and audio tests are parameterised over codec
 * cases, each carrying a factory, so every test gets a fresh encoder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <random>
#include <thread>

#include "rtc/AudioCaptureSource.h"
#include "rtc/Exception.h"
#include "rtc/MediaTexts.h"
#include "rtc/AudioPlaybackSink.h"
#include "rtc/G711Encoder.h"
#include "rtc/G722Encoder.h"
#include "rtc/H264Encoder.h"
#include "rtc/ImageConverter.h"
#include "rtc/ImageViewSink.h"
#include "rtc/MatroskaAudioFileWriter.h"
#include "rtc/MatroskaVideoFileWriter.h"
#include "rtc/OpusEncoder.h"
#include "rtc/Vp8Encoder.h"

namespace marv::rtc {
namespace {

namespace fs = std::filesystem;

// Owns a randomly named directory under the system temp folder for the lifetime of one test,
// keeping its files apart from other runs.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("marv-media-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload keeps the destructor from throwing when removal fails; anything
        // left is simply left behind.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Compares the first four bytes with the EBML header ID that begins a Matroska file; a missing or
// shorter file gives a gcount below 4 and so returns false.
bool isMatroska(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char magic[4] = {};
    in.read(reinterpret_cast<char*>(magic), 4);
    return in.gcount() == 4 && magic[0] == 0x1A && magic[1] == 0x45 && magic[2] == 0xDF &&
           magic[3] == 0xA3;
}

// Encodes count synthetic 160 x 120 frames and returns only those the encoder produced, so the
// result can hold fewer than count entries; callers check the size and that the first frame is a
// key frame.
std::vector<EncodedVideoFrame> encodedFrames(VideoEncoder& encoder, int count) {
    std::vector<EncodedVideoFrame> frames;
    std::vector<std::uint8_t> pixels(160 * 120 * 4);
    for (int n = 0; n < count; ++n) {
        // A still picture with a small square moving across it (a change an encoder codes as a
        // delta frame).
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // All four bytes of a pixel get its index modulo 251, a fixed background redrawn each
            // round so that only the square differs between frames.
            pixels[i] = static_cast<std::uint8_t>((i / 4) % 251);
        }
        for (int y = 40; y < 56; ++y) {
            // The 16 x 16 black square covers rows 40 to 55 and moves 16 pixels right per frame;
            // with six frames the last square covers columns 80 to 95, inside the 160 pixel width.
            for (int x = n * 16; x < n * 16 + 16; ++x) {
                std::fill_n(pixels.begin() + (y * 160 + x) * 4, 4, std::uint8_t{0});
            }
        }
        VideoBuffer argb(160, 120, DataBuffer::take(std::vector<std::uint8_t>(pixels)),
                         VideoFormat::ARGB);
        // The ARGB picture is converted to I420 before encoding, and the timestamp grows by 300000
        // per frame.
        auto frame = encoder.encode(ImageConverter(VideoFormat::I420).convert(argb),
                                    static_cast<std::uint64_t>(n) * 300000, false);
        if (frame) {
            frames.push_back(*frame);
        }
    }
    return frames;
}

// One parameter of the suite: the codec the writer is told to expect and a factory that makes a
// fresh encoder of that codec.
struct VideoCase {
    VideoCodec codec;
    std::function<std::unique_ptr<VideoEncoder>()> encoder;
};

// Lets gtest print a case by its codec name in failure messages instead of raw bytes.
void PrintTo(const VideoCase& c, std::ostream* out) { *out << toString(c.codec); }

class MatroskaVideoTest : public ::testing::TestWithParam<VideoCase> {};

TEST_P(MatroskaVideoTest, WritesAFileOnlyOnceActivatedAndGivenAKeyFrame) {
    TempFolder folder;
    // Characters that would change a pipeline description if the path were pasted into one.
    fs::path file = folder.path() / "local video! name=x \"quoted\" VP8.mkv";
    auto encoder = GetParam().encoder();
    auto frames = encodedFrames(*encoder, 6);
    // At least four packets are required, so that a delta frame exists after the key frame to try
    // starting a file with.
    ASSERT_GE(frames.size(), 4u);
    ASSERT_TRUE(frames[0].keyFrame);

    MatroskaVideoFileWriter writer(file.string(), GetParam().codec);
    EXPECT_FALSE(writer.active());
    for (auto& frame : frames) {
        writer.write(frame);
    }
    writer.deactivate();
    EXPECT_FALSE(fs::exists(file)) << "made deactivated: no file";

    writer.activate();
    // Picks the first delta frame to check that the writer refuses to begin a file with one.
    auto delta = std::find_if(frames.begin(), frames.end(), [](auto& f) { return !f.keyFrame; });
    ASSERT_NE(delta, frames.end());
    writer.write(*delta);  // a delta frame cannot begin a file
    EXPECT_FALSE(fs::exists(file));
    // Writing the whole list again starts at the key frame frames[0], and that is what lets the
    // file begin.
    for (auto& frame : frames) {
        writer.write(frame);
    }
    writer.deactivate();
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(isMatroska(file));
    // The file must be larger than the key frame's payload alone, which shows the frame and
    // container data were both written.
    EXPECT_GT(fs::file_size(file), frames[0].data->size());
    // Exactly one entry in the folder shows the path with its odd characters was used as a single
    // name, with no other files beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// The name generator labels each instance by codec, for example
// Codecs/MatroskaVideoTest.WritesAFileOnlyOnceActivatedAndGivenAKeyFrame/VP8.
INSTANTIATE_TEST_SUITE_P(
    Codecs, MatroskaVideoTest,
    ::testing::Values(VideoCase{VideoCodec::VP8, [] { return std::make_unique<Vp8Encoder>(); }},
                      VideoCase{VideoCodec::H264, [] { return std::make_unique<H264Encoder>(); }}),
    [](const auto& info) { return std::string(toString(info.param.codec)); });

struct AudioCase {
    AudioCodec codec;
    std::function<std::unique_ptr<AudioEncoder>()> encoder;
};

void PrintTo(const AudioCase& c, std::ostream* out) { *out << toString(c.codec); }

class MatroskaAudioTest : public ::testing::TestWithParam<AudioCase> {};

TEST_P(MatroskaAudioTest, WritesAFileOnlyOnceActivated) {
    TempFolder folder;
    fs::path file =
        folder.path() / ("remote-audio-" + std::string(toString(GetParam().codec)) + ".mkv");
    auto encoder = GetParam().encoder();
    AudioConfig config = encoder->config();
    MatroskaAudioFileWriter writer(file.string(), GetParam().codec, config);

    std::vector<std::vector<std::uint8_t>> packets;
    // Samples per channel in one 20 ms packet, clockRate / 50; for example 48000 / 50 = 960, and
    // the buffer holds that many for each channel.
    int frameSamples = config.clockRate / 50;  // 20 ms
    for (int n = 0; n < 10; ++n) {
        std::vector<std::int16_t> pcm(static_cast<std::size_t>(frameSamples * config.channelCount));
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            // A sine stepping 0.05 radians per sample at amplitude 8000, well inside the int16
            // limit of 32767.
            pcm[i] = static_cast<std::int16_t>(8000 * std::sin(0.05 * static_cast<double>(i)));
        }
        packets.push_back(encoder->encode(pcm));
    }
    for (std::size_t n = 0; n < packets.size(); ++n) {
        // Timestamps step by 20000, one per 20 ms packet. These writes come before activate() and
        // must leave no file.
        writer.write(packets[n], n * 20000);
    }
    EXPECT_FALSE(fs::exists(file));

    // After activation the same packets are written again from timestamp 0, and deactivate()
    // closes the file.
    writer.activate();
    for (std::size_t n = 0; n < packets.size(); ++n) {
        writer.write(packets[n], n * 20000);
    }
    writer.deactivate();
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(isMatroska(file));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, MatroskaAudioTest,
    ::testing::Values(AudioCase{AudioCodec::Opus, [] { return std::make_unique<OpusEncoder>(); }},
                      AudioCase{AudioCodec::G722, [] { return std::make_unique<G722Encoder>(); }},
                      AudioCase{AudioCodec::PCMU,
                                [] { return std::make_unique<G711Encoder>(AudioCodec::PCMU); }},
                      AudioCase{AudioCodec::PCMA,
                                [] { return std::make_unique<G711Encoder>(AudioCodec::PCMA); }}),
    [](const auto& info) { return std::string(toString(info.param.codec)); });

TEST(ImageViewSinkTest, KeepsTheLatestArgbFrame) {
    ImageViewSink sink;
    EXPECT_FALSE(sink.latestFrame());
    VideoBuffer first(2, 2, DataBuffer::allocate(16), VideoFormat::ARGB);
    VideoBuffer second(4, 2, DataBuffer::allocate(32), VideoFormat::ARGB);
    // A 2 x 2 I420 buffer of 6 bytes: four luma bytes plus one for each chroma plane.
    VideoBuffer planar(2, 2, DataBuffer::allocate(6), VideoFormat::I420);
    sink.processFrame(VideoFrame(first, 1));
    sink.processFrame(VideoFrame(second, 2));
    // The planar frame is ignored, so the latest frame stays the 4 x 2 ARGB one and the count
    // stays at 2.
    sink.processFrame(VideoFrame(planar, 3));
    ASSERT_TRUE(sink.latestFrame());
    EXPECT_EQ(sink.latestFrame()->width(), 4);
    // Equal plane pointers show that the sink holds the frame's own buffer.
    EXPECT_EQ(sink.latestFrame()->planeData(0), second.planeData(0)) << "kept, not copied";
    EXPECT_EQ(sink.frameCount(), 2u);
}

TEST(AudioPlaybackSinkTest, PlaysOrDiscardsQuietly) {
    // Whether this machine has an audio device or not, writing never fails and destroy() ends
    // playback.
    AudioPlaybackSink sink(AudioConfig{8000, 1});
    // 160 samples at 8000 Hz mono make one 20 ms block.
    std::vector<std::int16_t> pcm(160);
    for (int n = 0; n < 5; ++n) {
        EXPECT_NO_THROW(sink.write(pcm));
    }
    sink.destroy();
    EXPECT_TRUE(sink.discarding());
    EXPECT_NO_THROW(sink.write(pcm));
}

TEST(AudioCaptureSourceTest, DeliversSamplesInItsConfigurationUntilStopped) {
    // An audio test source stands in for the input device.
    AudioCaptureSource source(AudioConfig{16000, 1}, "audiotestsrc is-live=true freq=1000");
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::int16_t> samples;
    // The mutex guards the shared vector against the thread that delivers samples, and each
    // delivery wakes the waiting test.
    source.setHandler([&](std::span<const std::int16_t> pcm) {
        std::lock_guard lock(mutex);
        samples.insert(samples.end(), pcm.begin(), pcm.end());
        arrived.notify_all();
    });
    // start() settles before returning here, so the promise is already resolved.
    ASSERT_EQ(source.start()->state(), Promise::State::Resolved);
    {
        std::unique_lock lock(mutex);
        // Waits up to 10 s for 3200 samples, which is 200 ms at 16 kHz. The predicate also covers
        // samples that arrived before the wait began.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return samples.size() >= 3200; }));
    }
    source.stop();
    std::size_t afterStop = 0;
    {
        std::lock_guard lock(mutex);
        afterStop = samples.size();
        // A 1 kHz tone at 16 kHz mono: 16 samples per period, two sign changes each, so about
        // 400 in 3200 samples.
        int crossings = 0;
        for (std::size_t i = 1; i < 3200; ++i) {
            // Counts adjacent pairs whose signs differ, treating 0 as positive.
            crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
        }
        EXPECT_NEAR(crossings, 400, 20);
    }
    // Allows 100 ms for any late delivery; the count must still match the one taken right after
    // stop().
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(mutex);
    EXPECT_EQ(samples.size(), afterStop) << "nothing arrives after stop";
}

TEST(AudioCaptureSourceTest, NoInputDeviceRejectsStart) {
    // A pipeline element name that cannot be created stands for a machine without an input device.
    AudioCaptureSource source(AudioConfig{48000, 2}, "no-such-element-here");
    auto started = source.start();
    ASSERT_EQ(started->state(), Promise::State::Rejected);
    // The rejection must carry the user-facing text for missing audio input.
    EXPECT_EQ(Exception::describe(started->error()), MediaTexts::kNoAudioInput);
}

}  // namespace
}  // namespace marv::rtc
