#include "sharing/ScreenRecorder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <thread>
#include <utility>

#include "backend/Environment.h"
#include "fakes/FakeWindowServer.h"
#include "fakes/ManualMainQueue.h"
#include "rtc/DataBuffer.h"
#include "rtc/ImageConverter.h"
#include "rtc/VideoBuffer.h"
#include "sharing/DrawModel.h"
#include "support/LargeAllocations.h"

namespace marv::sharing {
namespace {

using namespace std::chrono_literals;
using Strokes = std::vector<std::shared_ptr<const DrawStroke>>;

constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kBlue = 0xFF0000FF;

std::uint32_t pixelAt(const ScreenRecorder::Bitmap& bitmap, int x, int y) {
    const std::uint8_t* p =
        bitmap.pixels.data() + (static_cast<std::size_t>(y) * bitmap.width + x) * 4;
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

// libyuv's bilinear filter may darken a colour by up to two levels; strokes are exact. The
// fourth byte is not compared: it is undefined, as in the grab.
bool near(std::uint32_t pixel, std::uint32_t expected) {
    for (int shift = 0; shift < 24; shift += 8) {
        int a = static_cast<int>(pixel >> shift & 0xFF);
        int b = static_cast<int>(expected >> shift & 0xFF);
        if (std::abs(a - b) > 2) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<const DrawStroke> move(double x, double y) {
    return DrawStroke::move({x, y});
}
std::shared_ptr<const DrawStroke> line(double x, double y) {
    return DrawStroke::line({x, y});
}
std::shared_ptr<const DrawStroke> marker() {
    return DrawStroke::redrawMarker();
}

// Pixels are given top-down, as the bitmap stores them: a stroke point (x, y) lands on column
// x·sx and row H − y·sy, and a 2-pixel line covers the rows (or columns) on both sides of that
// boundary.
struct StrokeCase {
    std::string name;
    float width;
    float height;
    double dpi;
    Strokes strokes;
    std::vector<std::pair<int, int>> black;
    std::vector<std::pair<int, int>> white;
};

// Keeps CTest's names short: the case's name instead of a byte dump.
void PrintTo(const StrokeCase& c, std::ostream* out) {
    *out << c.name;
}

class StrokeTableTest : public ::testing::TestWithParam<StrokeCase> {};

TEST_P(StrokeTableTest, DrawsTheStrokesAtTheirScaledPlaces) {
    const StrokeCase& c = GetParam();
    auto window = fakes::FakeWindowServer::solidImage(800, 600, kWhite);
    ScreenRecorder::Bitmap bitmap;
    ASSERT_TRUE(ScreenRecorder::redraw(window, c.width, c.height, c.dpi, c.dpi, c.strokes, bitmap));
    EXPECT_EQ(bitmap.width, static_cast<int>(c.width));
    EXPECT_EQ(bitmap.height, static_cast<int>(c.height));
    ASSERT_EQ(bitmap.pixels.size(), static_cast<std::size_t>(bitmap.width) * bitmap.height * 4);
    for (auto [x, y] : c.black) {
        EXPECT_EQ(pixelAt(bitmap, x, y), kBlack) << "expected black at " << x << "," << y;
    }
    for (auto [x, y] : c.white) {
        EXPECT_TRUE(near(pixelAt(bitmap, x, y), kWhite)) << "expected white at " << x << "," << y;
    }
    if (c.black.empty()) {
        // Nothing drawn at all: the plain stretched image.
        for (std::size_t i = 0; i < bitmap.pixels.size(); i += 4) {
            ASSERT_TRUE(near(pixelAt(bitmap, static_cast<int>(i / 4 % bitmap.width),
                                     static_cast<int>(i / 4 / bitmap.width)),
                             kWhite));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strokes, StrokeTableTest,
    ::testing::Values(
        // 800 x 600 stretched to 1600 x 900: (100, 50) lands at (200, 75) from the bottom left,
        // row 900 - 75 = 825 from the top; the line is rows 824 and 825, flat-ended.
        StrokeCase{"StretchedWindow",
                   1600,
                   900,
                   1.0,
                   {move(100, 50), line(300, 50)},
                   {{200, 824}, {200, 825}, {400, 824}, {599, 825}},
                   {{199, 825}, {600, 825}, {400, 823}, {400, 826}}},
        // After "stats": 640 x 360, so sx = 0.8, sy = 0.6: (100, 50) -> (80, 30) -> row 330.
        // Still exactly 2 pixels wide.
        StrokeCase{"LoweredCaptureSize",
                   640,
                   360,
                   1.0,
                   {move(100, 50), line(300, 50)},
                   {{80, 329}, {80, 330}, {239, 330}},
                   {{79, 330}, {240, 330}, {160, 328}, {160, 331}}},
        // A vertical line: columns 199 and 200 round x = 200.
        StrokeCase{"Vertical",
                   1600,
                   900,
                   1.0,
                   {move(100, 100), line(100, 300)},
                   {{199, 600}, {200, 600}},
                   {{198, 600}, {201, 600}}},
        // The factors multiply on top of the stretch.
        StrokeCase{"DpiFactors",
                   1600,
                   900,
                   2.0,
                   {move(100, 50), line(200, 50)},
                   {{400, 749}, {400, 750}, {799, 750}},
                   {{399, 750}, {800, 750}, {600, 748}, {600, 751}}},
        // move, line, line, line: one polyline of three segments, corners filled.
        StrokeCase{
            "Polyline",
            1600,
            900,
            1.0,
            {move(100, 100), line(200, 100), line(200, 200), line(300, 200)},
            {{300, 749}, {399, 750}, {400, 700}, {400, 651}, {500, 599}, {500, 600}, {400, 750}},
            {{300, 747}, {403, 700}}},
        // Two runs, each beginning with a move: no segment joins the end of the first run to the
        // start of the second.
        StrokeCase{"TwoPolylines",
                   1600,
                   900,
                   1.0,
                   {move(100, 100), line(200, 100), move(300, 300), line(400, 300)},
                   {{300, 750}, {700, 450}},
                   {{500, 600}, {450, 675}, {550, 525}}},
        // Redraw markers interleaved with points change nothing.
        StrokeCase{"MarkersBetweenPoints",
                   1600,
                   900,
                   1.0,
                   {marker(), move(100, 50), marker(), line(300, 50), marker()},
                   {{200, 824}, {599, 825}},
                   {{199, 825}, {600, 825}}},
        StrokeCase{"OnlyMarkers", 1600, 900, 1.0, {marker(), marker(), marker()}, {}, {}},
        StrokeCase{"Empty", 1600, 900, 1.0, {}, {}, {}},
        // A line with no move before it has nowhere to start; a lone move draws nothing.
        StrokeCase{"NoStartingPoint", 1600, 900, 1.0, {line(100, 100), line(200, 100)}, {}, {}},
        StrokeCase{"LoneMove", 1600, 900, 1.0, {move(100, 100)}, {}, {}},
        // Points far outside the frame are clipped, not written out of bounds.
        StrokeCase{"OutsideTheFrame",
                   1600,
                   900,
                   1.0,
                   {move(-5000, -5000), line(-4000, -5000), move(9000, 9000), line(9999, 9000)},
                   {},
                   {}}),
    [](const ::testing::TestParamInfo<StrokeCase>& info) { return info.param.name; });

TEST(ScreenRecorderRedrawTest, StretchesTheImageToFillTheSizeWithOpaqueRows) {
    // Aspect ratio not kept: a 400 x 600 image fills 1600 x 900.
    auto image = fakes::FakeWindowServer::splitImage(400, 600, kRed, kBlue);
    ScreenRecorder::Bitmap bitmap;
    ASSERT_TRUE(ScreenRecorder::redraw(image, 1600, 900, 1, 1, {}, bitmap));
    EXPECT_EQ(bitmap.pixels.size(), 1600u * 900u * 4u);
    EXPECT_TRUE(near(pixelAt(bitmap, 10, 10), kRed));
    EXPECT_TRUE(near(pixelAt(bitmap, 790, 899), kRed));
    EXPECT_TRUE(near(pixelAt(bitmap, 810, 0), kBlue));
    EXPECT_TRUE(near(pixelAt(bitmap, 1599, 450), kBlue));

    // Fractional sizes truncate for the bitmap.
    ASSERT_TRUE(ScreenRecorder::redraw(image, 640.9f, 360.5f, 1, 1, {}, bitmap));
    EXPECT_EQ(bitmap.width, 640);
    EXPECT_EQ(bitmap.height, 360);

    // Nothing to draw from or into.
    ScreenRecorder::Bitmap untouched;
    EXPECT_FALSE(ScreenRecorder::redraw(platform::WindowImage{}, 1600, 900, 1, 1, {}, untouched));
    EXPECT_FALSE(ScreenRecorder::redraw(image, 0.5f, 900, 1, 1, {}, untouched));
    EXPECT_TRUE(untouched.pixels.empty());
}

struct RecordingDelegate : ScreenVideoSourceDelegate {
    struct Frame {
        std::int64_t width;
        std::int64_t height;
        std::shared_ptr<const std::vector<std::uint8_t>> data;
    };
    std::vector<Frame> frames;

    void didProcessFrameWithWidth(std::int64_t width, std::int64_t height,
                                  std::shared_ptr<const std::vector<std::uint8_t>> data) override {
        frames.push_back({width, height, std::move(data)});
    }
};

class ScreenRecorderTimerTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kWindow = 0x2A00007;

    void SetUp() override {
        platform::MainQueue::install(queue);
        platform::WindowServer::install(server);
        DrawModel::shared().strokes.clear();
        server->setWindowImage(kWindow, fakes::FakeWindowServer::solidImage(800, 600, kWhite));
        server->setScreenImage(fakes::FakeWindowServer::solidImage(1920, 1080, kRed));
    }
    void TearDown() override {
        DrawModel::shared().strokes.clear();
        platform::WindowServer::install(nullptr);
    }

    std::shared_ptr<ScreenRecorder> makeRecorder(bool isWindow = true) {
        auto recorder =
            std::make_shared<ScreenRecorder>(isWindow ? kWindow : 0, 1.0, 1.0, isWindow);
        recorder->setDelegate(delegate);
        return recorder;
    }

    std::shared_ptr<fakes::ManualMainQueue> queue = std::make_shared<fakes::ManualMainQueue>();
    std::shared_ptr<fakes::FakeWindowServer> server = std::make_shared<fakes::FakeWindowServer>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(ScreenRecorderTimerTest, FirstTickComesOneIntervalAfterThePostedTaskRuns) {
    auto recorder = makeRecorder();
    recorder->startCapture();
    EXPECT_EQ(queue->activeTimers(), 0u) << "the timer is made by a task on the main queue";
    queue->advance(1000ms);  // the task runs at the start of this advance
    // Ticks at 300, 600 and 900 ms after the task.
    EXPECT_EQ(delegate->frames.size(), 3u);
    EXPECT_EQ(server->openCaptures(kWindow), 1) << "window capture prepared when capture starts";

    queue->advance(199ms);
    EXPECT_EQ(delegate->frames.size(), 3u);
    queue->advance(1ms);
    ASSERT_EQ(delegate->frames.size(), 4u);

    // Each frame: the capture size, a buffer of its own, rows of width x 4 bytes.
    const auto& frame = delegate->frames.back();
    EXPECT_EQ(frame.width, static_cast<std::int64_t>(backend::Environment::captureWidth()));
    EXPECT_EQ(frame.height, static_cast<std::int64_t>(backend::Environment::captureHeight()));
    EXPECT_EQ(frame.data->size(), static_cast<std::size_t>(frame.width * frame.height * 4));
    EXPECT_NE(delegate->frames[0].data, delegate->frames[1].data);

    recorder->stopCapture();
    EXPECT_EQ(server->openCaptures(kWindow), 0);
    queue->advance(3000ms);
    EXPECT_EQ(delegate->frames.size(), 4u);
    EXPECT_EQ(queue->activeTimers(), 0u);
}

TEST_F(ScreenRecorderTimerTest, FrameBuffersAreReusedOnlyOnceDropped) {
    auto recorder = makeRecorder(false);
    recorder->startCapture();
    // The first ticks fill the recorder's pool.
    for (int tick = 0; tick < 2; ++tick) {
        queue->advance(300ms);
        delegate->frames.clear();
    }
    const std::size_t before = marv::testing::largeAllocations();
    for (int tick = 0; tick < 5; ++tick) {
        queue->advance(300ms);
        ASSERT_EQ(delegate->frames.size(), 1u);
        delegate->frames.clear();
    }
    EXPECT_EQ(marv::testing::largeAllocations(), before) << "a picture buffer per frame";

    // A frame still held is never written: the next frames go to other buffers.
    queue->advance(300ms);
    ASSERT_EQ(delegate->frames.size(), 1u);
    const std::vector<std::uint8_t> asDelivered = *delegate->frames[0].data;
    server->setScreenImage(fakes::FakeWindowServer::solidImage(1920, 1080, kBlue));
    queue->advance(600ms);
    ASSERT_EQ(delegate->frames.size(), 3u);
    EXPECT_NE(delegate->frames[1].data, delegate->frames[0].data);
    EXPECT_NE(delegate->frames[2].data, delegate->frames[1].data);
    EXPECT_TRUE(*delegate->frames[0].data == asDelivered);
    EXPECT_FALSE(*delegate->frames[2].data == asDelivered);
    recorder->stopCapture();
}

// The redraw writes into buffers that earlier frames filled: the strokes of a frame must not
// show through in a later one, whatever size the buffer had.
TEST_F(ScreenRecorderTimerTest, ReusedFrameBuffersCarryNothingOfTheirLastPicture) {
    DrawModel::shared().strokes = {move(100, 50), line(300, 50)};
    auto recorder = makeRecorder();
    recorder->startCapture();
    // Enough ticks, each frame dropped at once, for every buffer of the pool to hold strokes.
    for (int tick = 0; tick < 6; ++tick) {
        queue->advance(300ms);
        ASSERT_EQ(delegate->frames.size(), 1u);
        delegate->frames.clear();
    }
    DrawModel::shared().strokes.clear();
    queue->advance(300ms);
    ASSERT_EQ(delegate->frames.size(), 1u);
    const auto& frame = delegate->frames[0];
    ScreenRecorder::Bitmap view{static_cast<int>(frame.width), static_cast<int>(frame.height),
                                *frame.data};
    for (int y = 0; y < view.height; ++y) {
        for (int x = 0; x < view.width; ++x) {
            ASSERT_TRUE(near(pixelAt(view, x, y), kWhite)) << "at " << x << ", " << y;
        }
    }
    recorder->stopCapture();
}

TEST_F(ScreenRecorderTimerTest, DesktopCaptureGrabsAllScreens) {
    auto recorder = makeRecorder(false);
    recorder->startCapture();
    queue->advance(300ms);
    ASSERT_EQ(delegate->frames.size(), 1u);
    EXPECT_EQ(server->screenImageRequests(), 1);
    EXPECT_EQ(server->windowImageRequests(0), 0);
    EXPECT_EQ(server->openCaptures(0), 0);
    recorder->stopCapture();
}

TEST_F(ScreenRecorderTimerTest, StopBeforeThePostedTaskRunsCreatesNoTimer) {
    auto recorder = makeRecorder();
    recorder->startCapture();
    recorder->stopCapture();
    queue->advance(2000ms);
    EXPECT_EQ(queue->activeTimers(), 0u);
    EXPECT_TRUE(delegate->frames.empty());
    EXPECT_EQ(server->windowImageRequests(kWindow), 0);
    EXPECT_EQ(server->openCaptures(kWindow), 0);
}

TEST_F(ScreenRecorderTimerTest, StopFromAnotherThreadEndsTheTicks) {
    auto recorder = makeRecorder();
    recorder->startCapture();
    queue->advance(300ms);
    ASSERT_EQ(delegate->frames.size(), 1u);
    std::thread stopper([recorder] { recorder->stopCapture(); });
    stopper.join();
    queue->advance(2000ms);
    EXPECT_EQ(delegate->frames.size(), 1u);
    EXPECT_EQ(server->windowImageRequests(kWindow), 1);
}

TEST_F(ScreenRecorderTimerTest, VanishedWindowDeliversNothingWhileTheTimerKeepsRunning) {
    auto recorder = makeRecorder();
    server->setWindowImage(kWindow, std::nullopt);
    recorder->startCapture();
    queue->advance(900ms);
    EXPECT_TRUE(delegate->frames.empty());
    EXPECT_EQ(server->windowImageRequests(kWindow), 3);
    EXPECT_EQ(queue->activeTimers(), 1u);
    // The window comes back: the next tick delivers again.
    server->setWindowImage(kWindow, fakes::FakeWindowServer::solidImage(800, 600, kWhite));
    queue->advance(300ms);
    EXPECT_EQ(delegate->frames.size(), 1u);
    recorder->stopCapture();
}

TEST_F(ScreenRecorderTimerTest, DelegateThatHasGoneReceivesNothing) {
    auto recorder = makeRecorder();
    recorder->startCapture();
    std::weak_ptr<RecordingDelegate> gone = delegate;
    delegate.reset();
    queue->advance(600ms);
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(server->windowImageRequests(kWindow), 2);
    recorder->stopCapture();
}

TEST_F(ScreenRecorderTimerTest, TheTimerKeepsTheRecorderAliveUntilStopped) {
    auto recorder = makeRecorder();
    std::weak_ptr<ScreenRecorder> weak = recorder;
    recorder->startCapture();
    recorder.reset();
    queue->advance(600ms);
    EXPECT_EQ(delegate->frames.size(), 2u);
    ASSERT_FALSE(weak.expired());
    weak.lock()->stopCapture();
    queue->advance(600ms);
    EXPECT_TRUE(weak.expired());
}

// The capture size can only be lowered for the rest of the process, so this case starts from
// whatever size earlier cases in the same process left.
TEST_F(ScreenRecorderTimerTest, LoweredCaptureSizeTakesEffectAtTheNextTick) {
    DrawModel::shared().strokes = {move(100, 50), line(300, 50)};
    auto recorder = makeRecorder();
    recorder->startCapture();
    queue->advance(300ms);
    ASSERT_EQ(delegate->frames.size(), 1u);
    EXPECT_EQ(delegate->frames[0].width,
              static_cast<std::int64_t>(backend::Environment::captureWidth()));

    backend::Environment::capResolution(3);
    queue->advance(300ms);
    ASSERT_EQ(delegate->frames.size(), 2u);
    const auto& frame = delegate->frames[1];
    ASSERT_EQ(frame.width, 640);
    ASSERT_EQ(frame.height, 360);
    ScreenRecorder::Bitmap view{640, 360, *frame.data};
    EXPECT_EQ(pixelAt(view, 80, 329), kBlack);
    EXPECT_EQ(pixelAt(view, 80, 330), kBlack);
    EXPECT_TRUE(near(pixelAt(view, 160, 328), kWhite));
    EXPECT_TRUE(near(pixelAt(view, 160, 331), kWhite));
    recorder->stopCapture();
}

// The fourth byte of a grabbed pixel is whatever the X server left there (usually 0), and the
// redraw leaves it as the stretch makes it: nothing downstream reads it. What the encoder gets,
// the I420 planes of the frame, must not depend on it in any way: pictures that differ only in
// that byte give the same planes, bit for bit, at every kind of stretch.
struct AlphaCase {
    std::string name;
    int sourceWidth;
    int sourceHeight;
    float width;
    float height;
};

void PrintTo(const AlphaCase& c, std::ostream* out) {
    *out << c.name;
}

class RedrawAlphaTest : public ::testing::TestWithParam<AlphaCase> {};

// Screen-like content: text-sized dots in several colours over a gradient, so that every filter
// tap sees neighbours that differ.
platform::WindowImage screenLike(int width, int height, std::uint8_t (*alpha)(int x, int y)) {
    auto bytes =
        std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            std::uint8_t* p = bytes->data() + (static_cast<std::size_t>(y) * width + x) * 4;
            const bool ink = (seed >> 16) % 5 == 0;
            p[0] = ink ? static_cast<std::uint8_t>(seed >> 8) : static_cast<std::uint8_t>(x);
            p[1] = ink ? static_cast<std::uint8_t>(seed >> 12) : static_cast<std::uint8_t>(y);
            p[2] = ink ? static_cast<std::uint8_t>(seed >> 20) : static_cast<std::uint8_t>(x + y);
            p[3] = alpha(x, y);
        }
    }
    return platform::WindowImage::fromBytes(width, height, std::move(bytes));
}

std::vector<std::uint8_t> encoderInput(const platform::WindowImage& image, const AlphaCase& c) {
    const Strokes strokes{move(100, 100), line(400, 300), line(700, 120), marker()};
    ScreenRecorder::Bitmap bitmap;
    EXPECT_TRUE(ScreenRecorder::redraw(image, c.width, c.height, 1.0, 1.0, strokes, bitmap));
    rtc::VideoBuffer argb(bitmap.width, bitmap.height,
                          rtc::DataBuffer::take(std::move(bitmap.pixels)), rtc::VideoFormat::ARGB);
    rtc::VideoBuffer i420 = rtc::ImageConverter(rtc::VideoFormat::I420).convert(argb);
    std::vector<std::uint8_t> planes;
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? i420.height() : (i420.height() + 1) / 2;
        const int columns = plane == 0 ? i420.width() : (i420.width() + 1) / 2;
        for (int row = 0; row < rows; ++row) {
            const std::uint8_t* start =
                i420.planeData(plane) + static_cast<std::size_t>(row) * i420.planeStride(plane);
            planes.insert(planes.end(), start, start + columns);
        }
    }
    return planes;
}

TEST_P(RedrawAlphaTest, TheEncodersInputDoesNotDependOnTheFourthByte) {
    const AlphaCase& c = GetParam();
    const auto opaque = encoderInput(
        screenLike(c.sourceWidth, c.sourceHeight, [](int, int) -> std::uint8_t { return 0xFF; }),
        c);
    const auto clear = encoderInput(
        screenLike(c.sourceWidth, c.sourceHeight, [](int, int) -> std::uint8_t { return 0; }), c);
    const auto mixed = encoderInput(screenLike(c.sourceWidth, c.sourceHeight,
                                               [](int x, int y) -> std::uint8_t {
                                                   return static_cast<std::uint8_t>(x * 7 + y * 13);
                                               }),
                                    c);
    ASSERT_FALSE(opaque.empty());
    EXPECT_TRUE(clear == opaque) << "X's usual 0 changed the planes";
    EXPECT_TRUE(mixed == opaque) << "an arbitrary fourth byte changed the planes";
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, RedrawAlphaTest,
    ::testing::Values(AlphaCase{"Bilinear1920x1080To1600x900", 1920, 1080, 1600, 900},
                      AlphaCase{"Box1920x1080To640x360", 1920, 1080, 640, 360},
                      AlphaCase{"Upscale800x600To1600x900", 800, 600, 1600, 900},
                      AlphaCase{"Same1600x900", 1600, 900, 1600, 900}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace marv::sharing
