// The overlay's tracking tick for a still shared window (one window-list read and one frame
// comparison; goal: at most 0.5 ms of CPU), its window-list read alone, and the posting of one
// XTest pointer move. All need an X display with a window manager (scripts/xsession.sh).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtScreens.h"
#include "platform/x11/X11EventPoster.h"
#include "platform/x11/X11OverlayWindows.h"
#include "platform/x11/X11WindowServer.h"
#include "shell/RegionSelectorViewController.h"
#include "support/X11TestWindow.h"

namespace {

using marv::testsupport::X11TestWindow;

// The shared window and a few others, as on an ordinary desktop, made once.
struct Desktop {
    std::shared_ptr<marv::platform::x11::X11WindowServer> server;
    std::vector<std::unique_ptr<X11TestWindow>> windows;
    std::shared_ptr<marv::shell::RegionSelectorViewController> overlay;
};

Desktop* desktop() {
    static Desktop* made = []() -> Desktop* {
        if (!std::getenv("DISPLAY")) {
            return nullptr;
        }
        static int argc = 1;
        static char name[] = "overlay-bench";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        auto* d = new Desktop;
        d->server = marv::platform::x11::X11WindowServer::create();
        auto overlayWindows = marv::platform::x11::X11OverlayWindows::create();
        if (!d->server || !overlayWindows) {
            return nullptr;
        }
        marv::platform::MainQueue::install(std::make_shared<marv::platform::qt::QtMainQueue>());
        marv::platform::WindowServer::install(d->server);
        marv::platform::Screens::install(std::make_shared<marv::platform::qt::QtScreens>());
        marv::platform::OverlayWindows::install(overlayWindows);
        for (int i = 0; i < 8; ++i) {
            auto window = X11TestWindow::create(X11TestWindow::solid(
                40 + i * 60, 40 + i * 40, 500, 400, 0x102030u * static_cast<unsigned>(i + 1)));
            if (!window) {
                return nullptr;
            }
            d->windows.push_back(std::move(window));
        }
        d->overlay = marv::shell::RegionSelectorViewController::create();
        d->overlay->sharedWinId = d->windows.front()->id();
        d->overlay->present();
        QApplication::processEvents();
        return d;
    }();
    return made;
}

void BM_TrackingTickStillWindow(benchmark::State& state) {
    auto* d = desktop();
    if (!d) {
        state.SkipWithError("no X display");
        return;
    }
    d->overlay->trackSharedWindow();
    for (auto _ : state) {
        d->overlay->trackSharedWindow();
    }
}
// CPU time of this thread: the tick's own cost, not the X server's.
BENCHMARK(BM_TrackingTickStillWindow)->Unit(benchmark::kMicrosecond);

void BM_OnScreenWindowList(benchmark::State& state) {
    auto* d = desktop();
    if (!d) {
        state.SkipWithError("no X display");
        return;
    }
    marv::platform::WindowListOptions options;
    options.onScreenOnly = true;
    options.excludeDesktopElements = true;
    for (auto _ : state) {
        auto list = d->server->windowList(options);
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_OnScreenWindowList)->Unit(benchmark::kMicrosecond);

void BM_PostPointerMove(benchmark::State& state) {
    static auto poster =
        std::getenv("DISPLAY") ? marv::platform::x11::X11EventPoster::create() : nullptr;
    if (!poster) {
        state.SkipWithError("no X display");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        poster->mouseMove({100.0 + (i & 63), 100.0});
        ++i;
    }
}
BENCHMARK(BM_PostPointerMove)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
