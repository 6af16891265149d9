// ARGB -> I420 conversion plus VP8 (or H.264) encode of one 1600 x 900 screen frame on one
// thread, the work the local media does per captured frame. Reports the median per frame (ms) and
// the bytes per frame; the keyframe case reports what a keyframe costs and weighs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "rtc/H264Encoder.h"
#include "rtc/ImageConverter.h"
#include "rtc/SyntheticScreen.h"
#include "rtc/Vp8Encoder.h"

namespace {

using marv::rtc::H264Encoder;
using marv::rtc::ImageConverter;
using marv::rtc::VideoBuffer;
using marv::rtc::VideoFormat;
using marv::rtc::Vp8Encoder;
using marv::testing::SyntheticScreen;

constexpr int kWidth = 1600;
constexpr int kHeight = 900;
constexpr std::uint64_t kFrameIntervalUs = 300000;
// Frames encoded before measuring: the first keyframe and the refinement that follows it, as
// after the start of a session.
constexpr int kWarmUpFrames = 30;

enum class Content { Static, Typing, Scrolling, KeyFrame };

template <typename Encoder>
void encodeFrames(benchmark::State& state, Content content) {
    SyntheticScreen screen(kWidth, kHeight);
    ImageConverter toI420(VideoFormat::I420);
    Encoder encoder;
    std::uint64_t timestampUs = 0;
    for (int n = 0; n < kWarmUpFrames; ++n) {
        encoder.encode(toI420.convert(screen.buffer()), timestampUs, false);
        timestampUs += kFrameIntervalUs;
    }

    std::vector<double> milliseconds;
    double bytes = 0;
    for (auto _ : state) {
        switch (content) {
            case Content::Typing:
                screen.typeGlyph();
                break;
            case Content::Scrolling:
                screen.scrollLine();
                break;
            case Content::Static:
            case Content::KeyFrame:
                break;
        }
        // The capture's copy of the pixels is not part of the encode.
        VideoBuffer captured = screen.buffer();

        auto start = std::chrono::steady_clock::now();
        VideoBuffer input = toI420.convert(captured);
        auto frame = encoder.encode(input, timestampUs, content == Content::KeyFrame);
        auto end = std::chrono::steady_clock::now();

        double elapsed = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(elapsed);
        milliseconds.push_back(elapsed * 1000.0);
        bytes += frame ? static_cast<double>(frame->data->size()) : 0.0;
        timestampUs += kFrameIntervalUs;
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    state.counters["max_ms"] = milliseconds.back();
    state.counters["bytes_per_frame"] = bytes / static_cast<double>(milliseconds.size());
}

void BM_Vp8Static(benchmark::State& state) {
    encodeFrames<Vp8Encoder>(state, Content::Static);
}
void BM_Vp8Typing(benchmark::State& state) {
    encodeFrames<Vp8Encoder>(state, Content::Typing);
}
void BM_Vp8Scrolling(benchmark::State& state) {
    encodeFrames<Vp8Encoder>(state, Content::Scrolling);
}
void BM_Vp8KeyFrame(benchmark::State& state) {
    encodeFrames<Vp8Encoder>(state, Content::KeyFrame);
}
// For comparison: the H.264 branch, which peers that do not take VP8 receive.
void BM_H264Typing(benchmark::State& state) {
    encodeFrames<H264Encoder>(state, Content::Typing);
}

BENCHMARK(BM_Vp8Static)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_Vp8Typing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_Vp8Scrolling)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_Vp8KeyFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_H264Typing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
