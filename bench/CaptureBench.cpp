// One capture tick from a 1920 x 1080 screen to a 1600 x 900 frame, and its stages: the
// shared-memory grab, the redraw (stretch, strokes) and the copy out into the
// frame's own buffer. The grab and the whole tick need an X display (scripts/xsession.sh).
// The window ticks follow one still window (stretched to 1600 x 900) through the conversion to
// I420 and, with argument 1, the VP8 encode: what the sharing does with one window at rest.
// Count their instructions with callgrind, which the machine's load does not change:
//   valgrind --tool=callgrind --toggle-collect='*measuredTick*'
//       capture_bench --benchmark_filter=BM_StillWindowTick/1
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>

#include "AnnotationStrokes.h"
#include "EncodingDelegate.h"
#include "fakes/FakeWindowServer.h"
#include "platform/x11/X11WindowServer.h"
#include "sharing/DrawModel.h"
#include "sharing/ScreenRecorder.h"
#include "support/X11TestWindow.h"

namespace {

using marv::sharing::DrawStroke;
using marv::sharing::ScreenRecorder;

constexpr float kWidth = 1600;
constexpr float kHeight = 900;

using marv::bench::someStrokes;

std::shared_ptr<marv::platform::x11::X11WindowServer> xServer() {
    static auto server =
        std::getenv("DISPLAY") ? marv::platform::x11::X11WindowServer::create() : nullptr;
    return server;
}

struct DiscardingDelegate : marv::sharing::ScreenVideoSourceDelegate {
    void didProcessFrameWithWidth(std::int64_t, std::int64_t,
                                  std::shared_ptr<const std::vector<std::uint8_t>> data) override {
        benchmark::DoNotOptimize(data->data());
    }
};

void BM_Grab(benchmark::State& state) {
    auto server = xServer();
    if (!server) {
        state.SkipWithError("no X display");
        return;
    }
    for (auto _ : state) {
        auto image = server->screenImage();
        benchmark::DoNotOptimize(image->data);
    }
}
BENCHMARK(BM_Grab)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Redraw(benchmark::State& state) {
    auto image = marv::fakes::FakeWindowServer::splitImage(1920, 1080, 0xFF336699, 0xFFEEDDCC);
    auto strokes = state.range(0) ? someStrokes() : decltype(someStrokes()){};
    ScreenRecorder::Bitmap bitmap;
    for (auto _ : state) {
        ScreenRecorder::redraw(image, kWidth, kHeight, 1.0, 1.0, strokes, bitmap);
        benchmark::DoNotOptimize(bitmap.pixels.data());
    }
}
// Argument 0: the stretch alone; 1: with a few strokes.
BENCHMARK(BM_Redraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyOut(benchmark::State& state) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth * kHeight * 4), 0x80);
    for (auto _ : state) {
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(pixels);
        benchmark::DoNotOptimize(bytes->data());
    }
}
BENCHMARK(BM_CopyOut)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Tick(benchmark::State& state) {
    auto server = xServer();
    if (!server) {
        state.SkipWithError("no X display");
        return;
    }
    marv::platform::WindowServer::install(server);
    marv::sharing::DrawModel::shared().strokes = someStrokes();
    auto delegate = std::make_shared<DiscardingDelegate>();
    auto recorder = std::make_shared<ScreenRecorder>(0, 1.0, 1.0, false);
    recorder->setDelegate(delegate);
    rusage start{};
    getrusage(RUSAGE_SELF, &start);
    for (auto _ : state) {
        recorder->fireTimer();
    }
    rusage end{};
    getrusage(RUSAGE_SELF, &end);
    // Fresh picture-sized buffers show here: one minor fault per page touched for the first time.
    state.counters["faults_per_tick"] = benchmark::Counter(
        static_cast<double>(end.ru_minflt - start.ru_minflt), benchmark::Counter::kAvgIterations);
    marv::sharing::DrawModel::shared().strokes.clear();
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMillisecond)->UseRealTime();

// Kept out of line so that callgrind can count the measured ticks alone (--toggle-collect), not
// the warm-up's.
[[gnu::noinline]] void measuredTick(ScreenRecorder& recorder) {
    recorder.fireTimer();
}

// Argument 0: grab, redraw and I420; 1: with the VP8 encode.
void BM_StillWindowTick(benchmark::State& state) {
    auto server = xServer();
    if (!server) {
        state.SkipWithError("no X display");
        return;
    }
    using marv::testsupport::X11TestWindow;
    auto window = X11TestWindow::create(X11TestWindow::solid(100, 80, 1000, 700, 0x336699));
    if (!window) {
        state.SkipWithError("no window");
        return;
    }
    marv::platform::WindowServer::install(server);
    marv::sharing::DrawModel::shared().strokes = someStrokes();
    auto delegate = std::make_shared<marv::bench::EncodingDelegate>(state.range(0) != 0);
    auto recorder = std::make_shared<ScreenRecorder>(window->id(), 1.0, 1.0, true);
    recorder->setDelegate(delegate);
    server->beginWindowCapture(window->id());
    // The first frames (a keyframe and the refinement after it) are a session's start, not its
    // steady state.
    for (int i = 0; i < 20; ++i) {
        recorder->fireTimer();
    }
    for (auto _ : state) {
        measuredTick(*recorder);
    }
    server->endWindowCapture(window->id());
    marv::sharing::DrawModel::shared().strokes.clear();
}
BENCHMARK(BM_StillWindowTick)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
