// One capture tick from a 1920 x 1080 screen to a 1600 x 900 frame, and its stages: the
// shared-memory grab, the redraw (stretch, strokes) and the copy out into the
// frame's own buffer. The grab and the whole tick need an X display (scripts/xsession.sh).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>

#include "AnnotationStrokes.h"
#include "fakes/FakeWindowServer.h"
#include "platform/x11/X11WindowServer.h"
#include "sharing/DrawModel.h"
#include "sharing/ScreenRecorder.h"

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

}  // namespace

BENCHMARK_MAIN();
