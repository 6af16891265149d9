/*
 * Round-trip and robustness tests for the media codecs. The VP8 and H.264 encoders are fed
 * synthetic screens converted to I420; VP8 output is decoded and scored with a PSNR helper, while
 * H.264 output is split into Annex B units and its unit types and SPS bytes are checked.
 * ImageConverter is checked for colour fidelity from ARGB to I420 and back, and for passing a
 * same-format buffer through. Each audio codec pair is run as a parameterised test on a 1 kHz
 * tone, and the G.711 laws are also checked against fixed code tables. Every decoder is fed
 * truncated, random and corrupted bytes and must not throw.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "rtc/G711Decoder.h"
#include "rtc/G711Encoder.h"
#include "rtc/G722Decoder.h"
#include "rtc/G722Encoder.h"
#include "rtc/H264Encoder.h"
#include "rtc/ImageConverter.h"
#include "rtc/OpusDecoder.h"
#include "rtc/OpusEncoder.h"
#include "rtc/SyntheticScreen.h"
#include "rtc/Vp8Decoder.h"
#include "rtc/Vp8Encoder.h"

namespace marv::rtc {
namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 900;
// 0.3 s between captures.
constexpr std::uint64_t kFrameIntervalUs = 300000;

// Sums squared differences over the luma plane and two chroma planes, with chroma sized by
// rounding up (1600x900 gives 800x450, and a width of 5 gives 3). The sizes come from a, so b must
// be at least as large. Identical pictures return 99 instead of dividing by zero; an MSE of 1
// gives 10*log10(65025), about 48.1 dB.
double psnr(const VideoBuffer& a, const VideoBuffer& b) {
    // Over all three I420 planes, sample by sample.
    double squared = 0;
    std::size_t samples = 0;
    for (int plane = 0; plane < 3; ++plane) {
        int w = plane == 0 ? a.width() : (a.width() + 1) / 2;
        int h = plane == 0 ? a.height() : (a.height() + 1) / 2;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* pa = a.planeData(plane) + y * a.planeStride(plane);
            const std::uint8_t* pb = b.planeData(plane) + y * b.planeStride(plane);
            for (int x = 0; x < w; ++x) {
                double d = static_cast<double>(pa[x]) - pb[x];
                squared += d * d;
            }
            // Samples are counted per row, so the MSE is a mean over every sample of all three
            // planes, not per plane.
            samples += static_cast<std::size_t>(w);
        }
    }
    double mse = squared / static_cast<double>(samples);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Records a failure but still returns an empty frame when the encoder yields nothing. The test
// then fails on its later checks instead of throwing from value().
EncodedVideoFrame encodeOrFail(VideoEncoder& encoder, const VideoBuffer& picture,
                               std::uint64_t timestampUs, bool keyFrame) {
    auto frame = encoder.encode(picture, timestampUs, keyFrame);
    EXPECT_TRUE(frame.has_value());
    return frame.value_or(EncodedVideoFrame{});
}

TEST(Vp8Test, TextScreenSurvivesTheRoundTrip) {
    testing::SyntheticScreen screen(kWidth, kHeight);
    ImageConverter toI420(VideoFormat::I420);
    Vp8Encoder encoder;
    Vp8Decoder decoder;

    // The first frame is a keyframe, bounded in size; later frames of a screen that changes a
    // little must stay sharp too.
    for (int n = 0; n < 4; ++n) {
        VideoBuffer input = toI420.convert(screen.buffer());
        // No keyframe is requested, yet frame 0 must be one because the encoder has nothing
        // earlier to predict from.
        auto encoded = encodeOrFail(encoder, input, n * kFrameIntervalUs, false);
        EXPECT_EQ(encoded.keyFrame, n == 0);
        EXPECT_EQ(encoded.width, kWidth);
        EXPECT_EQ(encoded.height, kHeight);
        auto decoded = decoder.decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << "frame " << n;
        ASSERT_EQ(decoded->width(), kWidth);
        ASSERT_EQ(decoded->height(), kHeight);
        EXPECT_GT(psnr(input, *decoded), 35.0) << "frame " << n;
        screen.typeGlyph();
    }
}

TEST(Vp8Test, KeyFramesComeOnRequestAndOnSizeChange) {
    testing::SyntheticScreen screen(640, 360);
    ImageConverter toI420(VideoFormat::I420);
    Vp8Encoder encoder;
    std::vector<bool> keys;
    // A screen being typed on: every picture differs from the last.
    for (int n = 0; n < 5; ++n) {
        screen.typeGlyph();
        VideoBuffer input = toI420.convert(screen.buffer());
        // Only frame 3 asks for a keyframe, so the expected pattern has keys at 0 (the first
        // frame) and 3 (the request).
        keys.push_back(encodeOrFail(encoder, input, n * kFrameIntervalUs, n == 3).keyFrame);
    }
    EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false}));

    // The capture size drops (a viewer lowered it): the encoder starts over with a keyframe.
    testing::SyntheticScreen smaller(320, 180);
    // The smaller picture is encoded without a request, yet it must come out as a keyframe at the
    // new width.
    auto resized =
        encodeOrFail(encoder, toI420.convert(smaller.buffer()), 5 * kFrameIntervalUs, false);
    EXPECT_TRUE(resized.keyFrame);
    EXPECT_EQ(resized.width, 320);
    Vp8Decoder decoder;
    auto decoded = decoder.decode(resized);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width(), 320);
}

// A screen that stands still costs the encoder a frame a second once libvpx has refined it to
// its finest quantizer; until then, and whenever the picture changes or a keyframe is asked for,
// every picture is encoded. What the viewer is left with is as sharp as with every picture encoded.
TEST(Vp8Test, AStillScreenIsRepeatedOnceASecondOnceRefined) {
    testing::SyntheticScreen screen(640, 360);
    ImageConverter toI420(VideoFormat::I420);
    Vp8Encoder encoder;
    // A repeat interval of 0 makes this encoder emit every picture. It serves as the sharpness
    // baseline for the viewer that gets only the frames actually sent.
    Vp8Encoder::Settings everyPicture;
    everyPicture.stillRepeatIntervalUs = 0;
    Vp8Encoder reference(everyPicture);
    Vp8Decoder decoder;
    Vp8Decoder referenceDecoder;

    // Ticks at which a frame came out, and the last picture each viewer holds.
    std::vector<int> encoded;
    std::optional<VideoBuffer> shown;
    std::optional<VideoBuffer> shownByReference;
    int tick = 0;
    // Advances the shared tick counter. The encoder under test may return nothing for a skipped
    // still picture, but the reference must always return a frame. The default keyFrameAt of -1
    // never matches a tick.
    auto run = [&](int ticks, const VideoBuffer& input, int keyFrameAt = -1) {
        for (int n = 0; n < ticks; ++n, ++tick) {
            const std::uint64_t at = static_cast<std::uint64_t>(tick) * kFrameIntervalUs;
            if (auto frame = encoder.encode(input, at, tick == keyFrameAt)) {
                // The only keyframes allowed are tick 0 and a requested tick, never a repeat of a
                // still picture.
                EXPECT_EQ(frame->keyFrame, tick == 0 || tick == keyFrameAt) << "tick " << tick;
                encoded.push_back(tick);
                shown = decoder.decode(*frame);
            }
            auto all = reference.encode(input, at, tick == keyFrameAt);
            ASSERT_TRUE(all.has_value()) << "tick " << tick;
            shownByReference = referenceDecoder.decode(*all);
        }
    };
    // Encoded ticks from the first occurrence of first onward. If first was never encoded, find
    // returns end and the result is empty.
    auto ticksFrom = [&](int first) {
        return std::vector<int>(std::find(encoded.begin(), encoded.end(), first), encoded.end());
    };

    // Still from the start: the keyframe and its refinement, then one frame every fourth tick
    // (1.2 s; 0.9 s would be under the second).
    const VideoBuffer still = toI420.convert(screen.buffer());
    run(40, still);
    ASSERT_GE(encoded.size(), 3U);
    EXPECT_EQ(encoded[0], 0);
    EXPECT_EQ(encoded[1], 1);
    EXPECT_LT(encoded.size(), 20U);
    // adjacent_find stops at the first pair more than one tick apart and yields the earlier tick,
    // which ends the refinement run. For example, with 0,1,2,3,7,11 the pair is (3,7), so firstGap
    // is 3 and repeats are expected at 3, 7, 11 and so on.
    const int firstGap = encoded[static_cast<std::size_t>(
        std::adjacent_find(encoded.begin(), encoded.end(), [](int a, int b) { return b - a > 1; }) -
        encoded.begin())];
    std::vector<int> repeats;
    // Every fourth tick is 1.2 s, the first multiple of the 0.3 s tick that is at least a second.
    for (int at = firstGap; at < 40; at += 4) {
        repeats.push_back(at);
    }
    EXPECT_EQ(ticksFrom(firstGap), repeats);
    ASSERT_TRUE(shown && shownByReference);
    // The viewer that only gets the frames sent must be within 0.3 dB of the one that got every
    // picture.
    EXPECT_GT(psnr(still, *shown), psnr(still, *shownByReference) - 0.3);

    // A change is sent at once and refined again before the repeats resume.
    screen.typeGlyph();
    const VideoBuffer typed = toI420.convert(screen.buffer());
    const int changedAt = tick;
    run(20, typed);
    auto afterChange = ticksFrom(changedAt);
    ASSERT_GE(afterChange.size(), 3U);
    EXPECT_EQ(afterChange[0], changedAt);
    EXPECT_EQ(afterChange[1], changedAt + 1);
    EXPECT_LT(afterChange.size(), 20U);
    EXPECT_GT(psnr(typed, *shown), psnr(typed, *shownByReference) - 0.3);

    // A keyframe asked for on a still screen comes at once.
    const int keyAt = tick + 1;
    run(3, typed, keyAt);
    EXPECT_EQ(encoded.back(), keyAt);
}

TEST(Vp8Test, DecoderSurvivesBadInput) {
    testing::SyntheticScreen screen(320, 180);
    ImageConverter toI420(VideoFormat::I420);
    Vp8Encoder encoder;
    auto key = encodeOrFail(encoder, toI420.convert(screen.buffer()), 0, true);
    const auto& good = *key.data;

    // A fixed seed makes the noise input the same on every run.
    std::mt19937 random(7);
    // The inputs are empty data, one byte, three fixed bytes, the first 10 bytes and the first
    // half of a real keyframe, and 4096 bytes of 0xFF.
    std::vector<std::vector<std::uint8_t>> inputs = {
        {},
        {0x00},
        {0x9d, 0x01, 0x2a},
        std::vector<std::uint8_t>(good.begin(), good.begin() + 10),
        std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2),
        std::vector<std::uint8_t>(4096, 0xFF),
    };
    std::vector<std::uint8_t> noise(2000);
    for (auto& byte : noise) {
        byte = static_cast<std::uint8_t>(random());
    }
    inputs.push_back(noise);
    auto flipped = good;
    // XORs every 37th byte from index 20 on, so the first 20 bytes of the good keyframe are left
    // as they were.
    for (std::size_t i = 20; i < flipped.size(); i += 37) {
        flipped[i] ^= 0x5A;
    }
    inputs.push_back(flipped);

    Vp8Decoder decoder;
    for (const auto& bytes : inputs) {
        EncodedVideoFrame frame;
        frame.data = std::make_shared<const std::vector<std::uint8_t>>(bytes);
        // The only requirement is that nothing throws; whether a picture comes out is not checked.
        EXPECT_NO_THROW(decoder.decode(frame));
    }
    EncodedVideoFrame empty;
    EXPECT_FALSE(decoder.decode(empty).has_value());
    // Still decodes good frames afterwards.
    EXPECT_TRUE(decoder.decode(key).has_value());
}

struct NalUnit {
    int type;
    std::vector<std::uint8_t> bytes;  // without the start code
};

// Finds each 00 00 01 start code and records the offset just past it; i += 2 plus the loop's ++i
// resumes after the code. A unit ends three bytes before the next unit's start, and its trailing
// zeros are trimmed, which removes the leading zero of a four-byte code. The last unit keeps its
// trailing bytes, and empty units are dropped. startsWithCode holds when the stream opens with a
// three-byte code (first start at 3) or a four-byte code (first start at 4 with byte 0 zero). The
// unit type is the low five bits of the unit's first byte.
std::vector<NalUnit> splitAnnexB(const std::vector<std::uint8_t>& stream, bool& startsWithCode) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    startsWithCode = !starts.empty() && (starts[0] == 3 || (starts[0] == 4 && stream[0] == 0));
    std::vector<NalUnit> units;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        // A 4-byte start code leaves one zero byte before the next unit's 3-byte code.
        while (k + 1 < starts.size() && end > starts[k] && stream[end - 1] == 0) {
            --end;
        }
        if (end > starts[k]) {
            units.push_back(
                {stream[starts[k]] & 0x1F,
                 std::vector<std::uint8_t>(stream.begin() + starts[k], stream.begin() + end)});
        }
    }
    return units;
}

TEST(H264Test, FramesAreAnnexBWithParameterSetsBeforeEveryIdr) {
    testing::SyntheticScreen screen(kWidth, kHeight);
    ImageConverter toI420(VideoFormat::I420);
    H264Encoder encoder;

    for (int n = 0; n < 4; ++n) {
        bool forced = n == 2;
        auto frame =
            encodeOrFail(encoder, toI420.convert(screen.buffer()), n * kFrameIntervalUs, forced);
        ASSERT_TRUE(frame.data);
        bool startsWithCode = false;
        auto units = splitAnnexB(*frame.data, startsWithCode);
        EXPECT_TRUE(startsWithCode);
        ASSERT_FALSE(units.empty());
        std::vector<int> types;
        for (auto& unit : units) {
            types.push_back(unit.type);
        }
        if (n == 0 || forced) {
            EXPECT_TRUE(frame.keyFrame) << "frame " << n;
            // H.264 unit types 7, 8 and 5 are SPS, PPS and an IDR slice, in that order.
            EXPECT_EQ(types, (std::vector<int>{7, 8, 5})) << "frame " << n;
            const auto& sps = units[0].bytes;
            ASSERT_GE(sps.size(), 4u);
            // Byte 0 of the unit is its header, so the profile is at index 1 and the constraint
            // flags are at index 2.
            EXPECT_EQ(sps[1], 66) << "profile_idc: Baseline";
            EXPECT_NE(sps[2] & 0x40, 0) << "constraint_set1_flag: Constrained Baseline";
        } else {
            EXPECT_FALSE(frame.keyFrame) << "frame " << n;
            // A frame between keyframes is a single non-IDR slice of type 1.
            EXPECT_EQ(types, (std::vector<int>{1})) << "frame " << n;
        }
        screen.typeGlyph();
    }
}

// Pixels are stored as B, G, R, A bytes. Each solid colour must survive ARGB to I420 and back
// within 4 levels, and alpha must come back as exactly 255.
TEST(ImageConverterTest, ColoursSurviveArgbToI420AndBack) {
    struct Case {
        const char* name;
        std::uint8_t b, g, r;
    };
    const Case cases[] = {{"red", 0, 0, 255},       {"green", 0, 255, 0}, {"blue", 255, 0, 0},
                          {"white", 255, 255, 255}, {"black", 0, 0, 0},   {"grey", 128, 128, 128}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> pixels;
        for (int i = 0; i < 16 * 16; ++i) {
            pixels.insert(pixels.end(), {c.b, c.g, c.r, 255});
        }
        VideoBuffer argb(16, 16, DataBuffer::take(std::move(pixels)), VideoFormat::ARGB);
        VideoBuffer i420 = ImageConverter(VideoFormat::I420).convert(argb);
        EXPECT_EQ(i420.format(), VideoFormat::I420);
        VideoBuffer back = ImageConverter(VideoFormat::ARGB).convert(i420);
        // The stride is 16 pixels times 4 bytes. The sampled pixel (7, 5) lies well inside the
        // image.
        ASSERT_EQ(back.stride(), 64);
        const std::uint8_t* p = back.planeData(0) + 5 * back.stride() + 7 * 4;
        EXPECT_NEAR(p[0], c.b, 4) << c.name;
        EXPECT_NEAR(p[1], c.g, 4) << c.name;
        EXPECT_NEAR(p[2], c.r, 4) << c.name;
        EXPECT_EQ(p[3], 255) << c.name;
    }
}

TEST(ImageConverterTest, SameFormatPassesThroughWithoutCopy) {
    VideoBuffer argb(4, 4, DataBuffer::allocate(64), VideoFormat::ARGB);
    VideoBuffer same = ImageConverter(VideoFormat::ARGB).convert(argb);
    // Equal plane pointers show that converting to the same format shares the data instead of
    // copying it.
    EXPECT_EQ(same.planeData(0), argb.planeData(0));
}

// The dominant frequency of a mono signal, from its rising zero crossings.
double toneFrequency(const std::vector<std::int16_t>& samples, int channels, int rate) {
    int crossings = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t i = static_cast<std::size_t>(channels); i < samples.size();
         i += static_cast<std::size_t>(channels)) {
        if (samples[i - static_cast<std::size_t>(channels)] < 0 && samples[i] >= 0) {
            if (crossings == 0) {
                first = i;
            }
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) {
        return 0;
    }
    double seconds =
        static_cast<double>((last - first) / static_cast<std::size_t>(channels)) / rate;
    return (crossings - 1) / seconds;
}

// Holds factories rather than codec instances, so each test run builds its own encoder and
// decoder. frameMs sets how much audio goes into each packet.
struct AudioRoundTrip {
    const char* name;
    std::function<std::unique_ptr<AudioEncoder>()> encoder;
    std::function<std::unique_ptr<AudioDecoder>()> decoder;
    int frameMs;
};

// Lets gtest print a parameter by its name instead of as raw bytes in failure messages.
void PrintTo(const AudioRoundTrip& c, std::ostream* out) {
    *out << c.name;
}

class AudioCodecTest : public ::testing::TestWithParam<AudioRoundTrip> {};

TEST_P(AudioCodecTest, ToneKeepsItsFrequency) {
    auto encoder = GetParam().encoder();
    auto decoder = GetParam().decoder();
    AudioConfig in = encoder->config();
    AudioConfig out = decoder->outputConfig();
    constexpr double kTone = 1000.0;
    // Samples per channel per frame: 48000 * 20 / 1000 = 960, at 16000 it is 320, and at 8000 it
    // is 160.
    int frameSamples = in.clockRate * GetParam().frameMs / 1000;
    std::vector<std::int16_t> decoded;
    long t = 0;
    for (int frame = 0; frame < 50; ++frame) {
        std::vector<std::int16_t> pcm;
        for (int i = 0; i < frameSamples; ++i, ++t) {
            // The same value goes into every channel, interleaved. The amplitude of 12000 keeps
            // the tone well below full scale.
            auto v =
                static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * kTone *
                                                           static_cast<double>(t) / in.clockRate));
            for (int c = 0; c < in.channelCount; ++c) {
                pcm.push_back(v);
            }
        }
        auto packet = encoder->encode(pcm);
        ASSERT_FALSE(packet.empty());
        auto samples = decoder->decode(packet);
        decoded.insert(decoded.end(), samples.begin(), samples.end());
    }
    ASSERT_GT(decoded.size(), 0u);
    // Skip the codec's start-up.
    std::vector<std::int16_t> steady(decoded.begin() + static_cast<long>(decoded.size() / 4),
                                     decoded.end());
    EXPECT_NEAR(toneFrequency(steady, out.channelCount, out.clockRate), kTone, 10.0);
}

// The last argument names each instantiated test after its case, such as
// Codecs/AudioCodecTest.ToneKeepsItsFrequency/PCMU.
INSTANTIATE_TEST_SUITE_P(
    Codecs, AudioCodecTest,
    ::testing::Values(
        AudioRoundTrip{"Opus", [] { return std::make_unique<OpusEncoder>(); },
                       [] { return std::make_unique<OpusDecoder>(); }, 20},
        AudioRoundTrip{"OpusMono16k",
                       [] {
                           return std::make_unique<OpusEncoder>(AudioConfig{16000, 1});
                       },
                       [] {
                           return std::make_unique<OpusDecoder>(AudioConfig{16000, 1});
                       },
                       20},
        AudioRoundTrip{"G722", [] { return std::make_unique<G722Encoder>(); },
                       [] { return std::make_unique<G722Decoder>(); }, 20},
        AudioRoundTrip{"PCMU", [] { return std::make_unique<G711Encoder>(AudioCodec::PCMU); },
                       [] { return std::make_unique<G711Decoder>(AudioCodec::PCMU); }, 20},
        AudioRoundTrip{"PCMA", [] { return std::make_unique<G711Encoder>(AudioCodec::PCMA); },
                       [] { return std::make_unique<G711Decoder>(AudioCodec::PCMA); }, 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(G711Test, TablesMatchTheStandard) {
    struct Entry {
        AudioCodec law;
        std::uint8_t code;
        std::int16_t linear;
    };
    // ITU-T G.711 (µ-law: bias 132, inverted bits; A-law: even bits inverted).
    const Entry entries[] = {
        {AudioCodec::PCMU, 0xFF, 0},      {AudioCodec::PCMU, 0x7F, 0},
        {AudioCodec::PCMU, 0x80, 32124},  {AudioCodec::PCMU, 0x00, -32124},
        {AudioCodec::PCMU, 0xFE, 8},      {AudioCodec::PCMU, 0x7E, -8},
        {AudioCodec::PCMU, 0xEF, 132},    {AudioCodec::PCMA, 0xD5, 8},
        {AudioCodec::PCMA, 0x55, -8},     {AudioCodec::PCMA, 0xAA, 32256},
        {AudioCodec::PCMA, 0x2A, -32256}, {AudioCodec::PCMA, 0xC5, 264},
    };
    // Each code is decoded on its own and must give exactly one sample of the listed value.
    for (const Entry& e : entries) {
        G711Decoder decoder(e.law);
        std::uint8_t code = e.code;
        auto pcm = decoder.decode({&code, 1});
        ASSERT_EQ(pcm.size(), 1u);
        EXPECT_EQ(pcm[0], e.linear) << toString(e.law) << " code 0x" << std::hex << int(e.code);
    }
    // Silence encodes to the laws' zero codes, and full scale to their extremes.
    std::int16_t silence[] = {0, 32767, -32768};
    EXPECT_EQ(G711Encoder(AudioCodec::PCMU).encode(silence),
              (std::vector<std::uint8_t>{0xFF, 0x80, 0x00}));
    EXPECT_EQ(G711Encoder(AudioCodec::PCMA).encode(silence),
              (std::vector<std::uint8_t>{0xD5, 0xAA, 0x2A}));
    // Only the two G.711 laws are accepted; any other codec makes construction throw.
    EXPECT_THROW(G711Encoder{AudioCodec::Opus}, std::invalid_argument);
}

// For bad packets a decoder may return nothing or arbitrary samples, as long as it does not throw.
// Empty input must always give empty output.
TEST(AudioDecoderTest, BadPacketsGiveNothingOrNoise) {
    std::mt19937 random(3);
    std::vector<std::vector<std::uint8_t>> packets = {
        {}, {0xFF}, std::vector<std::uint8_t>(1500, 0xFF)};
    std::vector<std::uint8_t> noise(400);
    for (auto& byte : noise) {
        byte = static_cast<std::uint8_t>(random());
    }
    packets.push_back(noise);

    std::vector<std::unique_ptr<AudioDecoder>> decoders;
    decoders.push_back(std::make_unique<OpusDecoder>());
    decoders.push_back(std::make_unique<G722Decoder>());
    decoders.push_back(std::make_unique<G711Decoder>(AudioCodec::PCMU));
    for (auto& decoder : decoders) {
        for (auto& packet : packets) {
            EXPECT_NO_THROW(decoder->decode(packet)) << toString(decoder->codec());
        }
        EXPECT_TRUE(decoder->decode({}).empty());
    }
}

}  // namespace
}  // namespace marv::rtc
