#include <gtest/gtest.h>

#include "backend/Environment.h"
#include "fakes/ManualMainQueue.h"
#include "platform/x11/X11WindowServer.h"
#include "sharing/DrawModel.h"
#include "sharing/ScreenVideoSource.h"
#include "support/Prerequisite.h"
#include "support/X11TestWindow.h"

namespace marv::sharing {
namespace {

using namespace std::chrono_literals;
using testsupport::X11TestWindow;

// The frame's pixel at a fraction of its width and height, as 0xRRGGBB (the fourth byte is
// undefined).
std::uint32_t rgbAt(const rtc::VideoFrame& frame, double fx, double fy) {
    const rtc::VideoBuffer& buffer = frame.buffer();
    int x = static_cast<int>(fx * buffer.width());
    int y = static_cast<int>(fy * buffer.height());
    const std::uint8_t* p = buffer.planeData(0) + y * buffer.stride() + x * 4;
    return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

// Within the two levels libyuv's bilinear filter may lose.
bool near(std::uint32_t rgb, std::uint32_t expected) {
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(static_cast<int>(rgb >> shift & 0xFF) -
                     static_cast<int>(expected >> shift & 0xFF)) > 2) {
            return false;
        }
    }
    return true;
}

class ScreenCaptureX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!X11TestWindow::displayAvailable()) {
            MARV_MISSING_TOOL("no X display (run under scripts/xsession.sh)");
        }
        server = platform::x11::X11WindowServer::create();
        ASSERT_NE(server, nullptr);
        platform::MainQueue::install(queue);
        platform::WindowServer::install(server);
        DrawModel::shared().strokes.clear();
    }
    void TearDown() override {
        if (source) {
            source->stop();
        }
        platform::WindowServer::install(nullptr);
    }

    std::vector<rtc::VideoFrame> capture(std::uint32_t window, bool isWindow, int ticks) {
        std::vector<rtc::VideoFrame> frames;
        source = std::make_shared<ScreenVideoSource>(window, 1.0, 1.0, isWindow);
        source->addFrameHandler(
            [&frames](const rtc::VideoFrame& frame) { frames.push_back(frame); });
        source->start();
        queue->advance(ScreenRecorder::kInterval * ticks);
        source->stop();
        return frames;
    }

    std::shared_ptr<fakes::ManualMainQueue> queue = std::make_shared<fakes::ManualMainQueue>();
    std::shared_ptr<platform::x11::X11WindowServer> server;
    std::shared_ptr<ScreenVideoSource> source;
};

TEST_F(ScreenCaptureX11Test, CoveredWindowIsSentAloneAndTheDesktopShowsBoth) {
    auto shared = X11TestWindow::create(X11TestWindow::solid(200, 200, 800, 600, 0xC02030));
    ASSERT_TRUE(shared);
    auto cover = X11TestWindow::create(X11TestWindow::solid(600, 500, 500, 400, 0x2050E0));
    ASSERT_TRUE(cover);

    auto frames = capture(shared->id(), true, 2);
    ASSERT_EQ(frames.size(), 2u);
    const auto& frame = frames.back();
    EXPECT_EQ(frame.buffer().width(), static_cast<int>(backend::Environment::captureWidth()));
    EXPECT_EQ(frame.buffer().height(), static_cast<int>(backend::Environment::captureHeight()));
    // The whole frame is the shared window, stretched; where the cover lies (the lower right)
    // it still shows the shared window's colour.
    for (auto [fx, fy] : {std::pair{0.1, 0.1}, {0.5, 0.5}, {0.75, 0.8}, {0.95, 0.95}}) {
        EXPECT_TRUE(near(rgbAt(frame, fx, fy), 0xC02030)) << fx << "," << fy;
    }

    // Other tests may have mapped windows over these meanwhile.
    ASSERT_TRUE(shared->raise());
    ASSERT_TRUE(cover->raise());
    auto desktop = capture(0, false, 1);
    ASSERT_EQ(desktop.size(), 1u);
    // Tests running at the same time may cover parts of both windows: some samples of a grid
    // over each (uncovered) window area show its colour. The screen is 1920 x 1080.
    auto samples = [&desktop](std::pair<int, int> origin, int width, int height,
                              std::uint32_t rgb) {
        int count = 0;
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                double fx = (origin.first + width * (2 * i + 1) / 12.0) / 1920.0;
                double fy = (origin.second + height * (2 * j + 1) / 12.0) / 1080.0;
                count += near(rgbAt(desktop[0], fx, fy), rgb) ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_GT(samples(shared->rootPosition(), 400, 300, 0xC02030), 0);
    EXPECT_GT(samples(cover->rootPosition(), 500, 400, 0x2050E0), 0);
}

TEST_F(ScreenCaptureX11Test, StrokesAreBurntIntoTheWindowFrames) {
    auto shared = X11TestWindow::create(X11TestWindow::solid(150, 150, 800, 600, 0xFFFFFF));
    ASSERT_TRUE(shared);
    // The overlay's point (100, 50), from its bottom-left corner.
    DrawModel::shared().strokes = {DrawStroke::move({100, 50}), DrawStroke::redrawMarker(),
                                   DrawStroke::line({300, 50})};
    auto frames = capture(shared->id(), true, 1);
    DrawModel::shared().strokes.clear();
    ASSERT_EQ(frames.size(), 1u);
    const rtc::VideoBuffer& buffer = frames[0].buffer();
    double sx = buffer.width() / 800.0;
    double sy = buffer.height() / 600.0;
    int row = buffer.height() - static_cast<int>(50 * sy);
    int column = static_cast<int>(200 * sx);
    EXPECT_EQ(rgbAt(frames[0], (column + 0.5) / buffer.width(), (row - 0.5) / buffer.height()),
              0x000000u);
    EXPECT_EQ(rgbAt(frames[0], (column + 0.5) / buffer.width(), (row + 0.5) / buffer.height()),
              0x000000u);
    EXPECT_TRUE(
        near(rgbAt(frames[0], (column + 0.5) / buffer.width(), (row + 2.5) / buffer.height()),
             0xFFFFFF));
}

TEST_F(ScreenCaptureX11Test, ClosedWindowDeliversNothingUntilStopped) {
    auto shared = X11TestWindow::create(X11TestWindow::solid(100, 100, 400, 300, 0x00FF00));
    ASSERT_TRUE(shared);
    std::uint32_t id = shared->id();
    // The connection stays open, so that no other client can be given the same id.
    shared->destroy();
    auto frames = capture(id, true, 3);
    EXPECT_TRUE(frames.empty());
}

}  // namespace
}  // namespace marv::sharing
