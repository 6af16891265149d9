// ARGB -> I420 conversion plus VP8 (or H.264) encode of one 1600 x 900 screen frame on one
// thread, the work the local media does per captured frame, on typing, a page scrolling and a
// terminal printing text (one frame = 300 ms of each, as at 3.3 frames per second).
//
// The VP8 cases compare the encoder's settings (libvpx's automatic speed; a still picture, once
// refined, repeated once a second) with a fixed speed 5, and with every picture encoded as before
// the still repeat; the static case shows what the repeat saves.
// Each reports the thread's CPU per frame (user + system, not wall time), the bytes
// per frame and the luma PSNR of the decoded frames against the encoder's input. The policies
// take turns in rounds (--rounds=N, 3 by default) so that a change of the machine's load falls on
// all of them. The keyframe case reports what a keyframe costs and weighs.

#include <benchmark/benchmark.h>
#include <libyuv/compare.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BenchRounds.h"
#include "ScreenContent.h"
#include "rtc/H264Encoder.h"
#include "rtc/ImageConverter.h"
#include "rtc/SyntheticScreen.h"
#include "rtc/Vp8Decoder.h"
#include "rtc/Vp8Encoder.h"

namespace {

using marv::bench::Content;
using marv::bench::contentName;
using marv::bench::kMovingContents;
using marv::rtc::H264Encoder;
using marv::rtc::ImageConverter;
using marv::rtc::VideoBuffer;
using marv::rtc::VideoFormat;
using marv::rtc::Vp8Decoder;
using marv::rtc::Vp8Encoder;
using marv::testing::SyntheticScreen;

constexpr int kWidth = 1600;
constexpr int kHeight = 900;
constexpr std::uint64_t kFrameIntervalUs = 300000;
// Frames encoded before measuring: the first keyframe and the refinement that follows it, as
// after the start of a session.
constexpr int kWarmUpFrames = 30;
constexpr int kFrames = 60;

// What changes on the screen in 300 ms: three keystrokes, three lines scrolled, or six lines of
// output printed.
void advance(SyntheticScreen& screen, Content content) {
    for (int n = 0; n < 6; ++n) {
        switch (content) {
            case Content::Typing:
                if (n < 3) {
                    screen.typeGlyph();
                }
                break;
            case Content::Scrolling:
                if (n < 3) {
                    screen.scrollLine();
                }
                break;
            case Content::Terminal:
                screen.printTerminalLine();
                break;
            case Content::Static:
            case Content::KeyFrame:
                break;
        }
    }
}

double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double lumaPsnr(const VideoBuffer& a, const VideoBuffer& b) {
    return libyuv::CalcFramePsnr(a.planeData(0), a.planeStride(0), b.planeData(0), b.planeStride(0),
                                 a.width(), a.height());
}

enum class Policy { Automatic, Speed5, EveryPicture };

const char* policyName(Policy policy) {
    switch (policy) {
        case Policy::Automatic:
            return "automatic";
        case Policy::Speed5:
            return "speed5";
        case Policy::EveryPicture:
            return "every-picture";
    }
    return "";
}

Vp8Encoder::Settings settingsFor(Policy policy) {
    Vp8Encoder::Settings settings;
    if (policy == Policy::Speed5) {
        settings.cpuUsed = -5;
    }
    if (policy == Policy::EveryPicture) {
        settings.stillRepeatIntervalUs = 0;
    }
    return settings;
}

void vp8Frames(benchmark::State& state, Content content, Policy policy) {
    SyntheticScreen screen(kWidth, kHeight);
    ImageConverter toI420(VideoFormat::I420);
    Vp8Encoder encoder(settingsFor(policy));
    Vp8Decoder decoder;
    std::uint64_t timestampUs = 0;
    for (int n = 0; n < kWarmUpFrames; ++n) {
        advance(screen, content);
        if (auto frame = encoder.encode(toI420.convert(screen.buffer()), timestampUs, false)) {
            decoder.decode(*frame);
        }
        timestampUs += kFrameIntervalUs;
    }

    const double load = marv::bench::loadAverage();
    std::vector<double> milliseconds;
    double cpu = 0;
    double bytes = 0;
    double psnr = 0;
    int decoded = 0;
    for (auto _ : state) {
        advance(screen, content);
        // The capture's copy of the pixels is not part of the encode.
        VideoBuffer captured = screen.buffer();

        const double cpuStart = threadCpuMs();
        auto start = std::chrono::steady_clock::now();
        VideoBuffer input = toI420.convert(captured);
        auto frame = encoder.encode(input, timestampUs, content == Content::KeyFrame);
        auto end = std::chrono::steady_clock::now();
        cpu += threadCpuMs() - cpuStart;

        double elapsed = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(elapsed);
        milliseconds.push_back(elapsed * 1000.0);
        if (frame) {
            bytes += static_cast<double>(frame->data->size());
            if (auto picture = decoder.decode(*frame)) {
                psnr += std::min(lumaPsnr(input, *picture), 99.0);
                ++decoded;
            }
        }
        timestampUs += kFrameIntervalUs;
    }
    const auto frames = static_cast<double>(milliseconds.size());
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    state.counters["cpu_ms_per_frame"] = cpu / frames;
    state.counters["bytes_per_frame"] = bytes / frames;
    state.counters["psnr_y"] = decoded > 0 ? psnr / decoded : 0;
    state.counters["load_average"] = load;
}

void h264Typing(benchmark::State& state) {
    SyntheticScreen screen(kWidth, kHeight);
    ImageConverter toI420(VideoFormat::I420);
    H264Encoder encoder;
    std::uint64_t timestampUs = 0;
    for (int n = 0; n < kWarmUpFrames; ++n) {
        encoder.encode(toI420.convert(screen.buffer()), timestampUs, false);
        timestampUs += kFrameIntervalUs;
    }
    double cpu = 0;
    double bytes = 0;
    for (auto _ : state) {
        advance(screen, Content::Typing);
        VideoBuffer captured = screen.buffer();
        const double cpuStart = threadCpuMs();
        auto start = std::chrono::steady_clock::now();
        auto frame = encoder.encode(toI420.convert(captured), timestampUs, false);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += threadCpuMs() - cpuStart;
        bytes += frame ? static_cast<double>(frame->data->size()) : 0.0;
        timestampUs += kFrameIntervalUs;
    }
    state.counters["cpu_ms_per_frame"] = cpu / static_cast<double>(state.iterations());
    state.counters["bytes_per_frame"] = bytes / static_cast<double>(state.iterations());
}

void registerAll(int rounds) {
    constexpr Policy kPolicies[] = {Policy::Automatic, Policy::Speed5, Policy::EveryPicture};
    constexpr int kPolicyCount = 3;
    constexpr Content kContents[] = {Content::Typing, Content::Scrolling, Content::Terminal,
                                     Content::Static};
    for (int round = 0; round < rounds; ++round) {
        for (Content content : kContents) {
            for (int k = 0; k < kPolicyCount; ++k) {
                const Policy policy = kPolicies[(round + k) % kPolicyCount];
                const std::string name = std::string("vp8/") + contentName(content) + "/" +
                                         policyName(policy) + "/round:" + std::to_string(round + 1);
                benchmark::RegisterBenchmark(name.c_str(), vp8Frames, content, policy)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(kFrames);
            }
        }
    }
    benchmark::RegisterBenchmark(
        (std::string("vp8/") + contentName(Content::KeyFrame) + "/automatic").c_str(), vp8Frames,
        Content::KeyFrame, Policy::Automatic)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    // For comparison: the H.264 branch, which peers that do not take VP8 receive.
    benchmark::RegisterBenchmark("h264/typing", h264Typing)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kFrames);
}

}  // namespace

int main(int argc, char** argv) {
    registerAll(marv::bench::takeRounds(argc, argv, 3));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
