// One remote-control message from the injector's hand-over to its XTest event posted: the hop to
// the main queue, the window-list query for the shared window's bounds, the
// geometry and the pointer move (goal: median at most 1 ms). Needs an X display with a window
// manager (scripts/xsession.sh).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fakes/FakeScreenShareService.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtScreens.h"
#include "platform/x11/X11EventPoster.h"
#include "platform/x11/X11WindowServer.h"
#include "shell/RemoteControlInjector.h"
#include "support/X11TestWindow.h"

namespace {

using marv::testsupport::X11TestWindow;

// Counts the pointer moves that reach the real poster.
class CountingPoster : public marv::platform::EventPoster {
public:
    // Wraps the installed X poster so that the benchmark can tell when a move has gone out.
    explicit CountingPoster(std::shared_ptr<marv::platform::EventPoster> inner)
        : inner_(std::move(inner)) {}

    bool mouseMove(marv::platform::EventPoint point) override {
        const bool posted = inner_->mouseMove(point);
        // The count goes up after the post returns, whether or not posting succeeded, so a waiting
        // loop ends even on a failed post.
        moves.fetch_add(1);
        return posted;
    }
    bool leftDrag(marv::platform::EventPoint point) override { return inner_->leftDrag(point); }
    bool leftDown(marv::platform::EventPoint point) override { return inner_->leftDown(point); }
    bool leftUp(marv::platform::EventPoint point) override { return inner_->leftUp(point); }
    bool rightDown(marv::platform::EventPoint point) override { return inner_->rightDown(point); }
    bool rightUp(marv::platform::EventPoint point) override { return inner_->rightUp(point); }
    bool keyDown(std::uint32_t keysym) override { return inner_->keyDown(keysym); }
    bool keyUp(std::uint32_t keysym) override { return inner_->keyUp(keysym); }
    bool keyPress(std::uint32_t keysym) override { return inner_->keyPress(keysym); }

    std::atomic<long> moves{0};

private:
    std::shared_ptr<marv::platform::EventPoster> inner_;
};

struct Session {
    std::vector<std::unique_ptr<X11TestWindow>> windows;
    std::shared_ptr<CountingPoster> poster;
    std::shared_ptr<marv::shell::RemoteControlInjector> injector;
};

// Built once per process and never freed. It returns null with no DISPLAY, or when the server, the
// poster or any window cannot be made. The counting poster is installed as the global poster, so
// the injector's moves pass through it.
Session* session() {
    static Session* made = []() -> Session* {
        if (!std::getenv("DISPLAY")) {
            return nullptr;
        }
        static int argc = 1;
        static char name[] = "remote-control-bench";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        auto server = marv::platform::x11::X11WindowServer::create();
        auto poster = marv::platform::x11::X11EventPoster::create();
        if (!server || !poster) {
            return nullptr;
        }
        auto* s = new Session;
        s->poster = std::make_shared<CountingPoster>(poster);
        marv::platform::MainQueue::install(std::make_shared<marv::platform::qt::QtMainQueue>());
        marv::platform::WindowServer::install(server);
        marv::platform::Screens::install(std::make_shared<marv::platform::qt::QtScreens>());
        marv::platform::EventPoster::install(s->poster);
        // The shared window among a few others, as on an ordinary desktop.
        for (int i = 0; i < 8; ++i) {
            auto window = X11TestWindow::create(X11TestWindow::solid(
                40 + i * 60, 40 + i * 40, 600, 500, 0x203040u * static_cast<unsigned>(i + 1)));
            if (!window) {
                return nullptr;
            }
            s->windows.push_back(std::move(window));
        }
        s->injector = marv::shell::RemoteControlInjector::make({});
        s->injector->beginSession(std::make_shared<marv::fakes::FakeScreenShareService>(),
                                  s->windows.front()->id(), true);
        return s;
    }();
    return made;
}

// receive does not post the move by the time it returns; the loop pumps Qt events until the poster
// has counted one more move. posX steps through 0, 1/64 … 63/64 and then wraps, so consecutive
// moves go to different points.
void BM_RemoteMoveToPostedEvent(benchmark::State& state) {
    auto* s = session();
    if (!s) {
        state.SkipWithError("no X display");
        return;
    }
    marv::sharing::ScreenShareMessage message;
    message.action = "move-action";
    message.posY = 0.5f;
    int i = 0;
    for (auto _ : state) {
        message.posX = static_cast<float>(i++ & 63) / 64.0f;
        const long before = s->poster->moves.load();
        s->injector->receive(message);
        while (s->poster->moves.load() == before) {
            QApplication::processEvents();
        }
    }
}
// Real time, because the wait spans the event loop as well as this thread's work. Five repetitions
// are reported only as aggregates, which include the median the goal refers to.
BENCHMARK(BM_RemoteMoveToPostedEvent)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
