/*
 * Drives ScreenVideoSource against a fake window server and a main queue that only moves when the
 * test advances it, so capture timing is fully controlled. start resolves at once and creates a
 * screen recorder whose main-queue timer fires every 300 ms. Each tick requests the window image
 * and raises an ARGB frame at the environment's capture size. While the source is started,
 * didProcessFrameWithWidth passes a ready byte buffer straight to the frame handlers. stop removes
 * the timer but keeps the idle recorder until the next start replaces it.
 */
#include "sharing/ScreenVideoSource.h"

#include <gtest/gtest.h>

#include <thread>

#include "backend/Environment.h"
#include "fakes/FakeWindowServer.h"
#include "fakes/ManualMainQueue.h"
#include "sharing/DrawModel.h"

namespace marv::sharing {
namespace {

using namespace std::chrono_literals;

class ScreenVideoSourceTest : public ::testing::Test {
protected:
    // Window id the fake server holds an image for; the source is built for the same id.
    static constexpr std::uint32_t kWindow = 0x1C00003;

    void SetUp() override {
        // Both fakes are installed before the source is built so that its timer and its image
        // requests reach them. The shared stroke list is emptied so that strokes left by an
        // earlier test do not carry over.
        platform::MainQueue::install(queue);
        platform::WindowServer::install(server);
        DrawModel::shared().strokes.clear();
        // An 800x600 image filled with one colour; one pixel of each frame is later checked for
        // its channel bytes.
        server->setWindowImage(kWindow, fakes::FakeWindowServer::solidImage(800, 600, 0xFF2060A0));
        source = std::make_shared<ScreenVideoSource>(kWindow, 1.0, 1.0, true);
        // The handler appends each raised frame to frames on the thread that raises it.
        source->addFrameHandler([this](const rtc::VideoFrame& frame) { frames.push_back(frame); });
    }
    void TearDown() override {
        // The source is stopped first, so its timer is gone before the fake server is removed.
        source->stop();
        platform::WindowServer::install(nullptr);
    }

    std::shared_ptr<fakes::ManualMainQueue> queue = std::make_shared<fakes::ManualMainQueue>();
    std::shared_ptr<fakes::FakeWindowServer> server = std::make_shared<fakes::FakeWindowServer>();
    std::shared_ptr<ScreenVideoSource> source;
    std::vector<rtc::VideoFrame> frames;
};

TEST_F(ScreenVideoSourceTest, LabelAndArgbOutput) {
    EXPECT_EQ(source->label(), "ScreenVideoSource");
    EXPECT_EQ(source->outputFormat(), rtc::VideoFormat::ARGB);
    EXPECT_EQ(source->screenRecorder(), nullptr);
}

TEST_F(ScreenVideoSourceTest, StartResolvesAtOnceAndFramesFollowEveryInterval) {
    auto started = source->start();
    EXPECT_EQ(started->state(), rtc::Promise::State::Resolved);
    EXPECT_EQ(source->state(), rtc::VideoSource::State::Started);
    // No frame yet: the first frame waits for the first interval, not for start.
    EXPECT_TRUE(frames.empty());

    // At a 300 ms interval, 900 ms gives ticks at 300, 600 and 900 ms, hence three frames.
    queue->advance(900ms);
    ASSERT_EQ(frames.size(), 3u);
    const rtc::VideoBuffer& buffer = frames[0].buffer();
    auto width = static_cast<int>(backend::Environment::captureWidth());
    auto height = static_cast<int>(backend::Environment::captureHeight());
    EXPECT_EQ(buffer.width(), width);
    EXPECT_EQ(buffer.height(), height);
    // The stride is four bytes per pixel with no row padding, so the data length is
    // width*height*4. For example, a width of 1280 gives a stride of 5120.
    EXPECT_EQ(buffer.stride(), width * 4);
    EXPECT_EQ(buffer.format(), rtc::VideoFormat::ARGB);
    EXPECT_EQ(buffer.dataBuffer().length(), static_cast<std::size_t>(width) * height * 4);
    EXPECT_TRUE(frames[0].hasTimestamp()) << "stamped by the stack when raised";
    // Pixel (100,100) starts at byte (100*width+100)*4. The fill 0xFF2060A0 reads back as A0, 60
    // and 20 in bytes 0 to 2, low byte first, within a tolerance of 2.
    const std::uint8_t* pixel = buffer.planeData(0) + (100 * width + 100) * 4;
    EXPECT_NEAR(pixel[0], 0xA0, 2);
    EXPECT_NEAR(pixel[1], 0x60, 2);
    EXPECT_NEAR(pixel[2], 0x20, 2);
    // pixel[3] is undefined: the conversion to I420 reads colour only.
}

TEST_F(ScreenVideoSourceTest, HandOffWrapsTheBufferWithoutCopying) {
    source->start();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(16u * 9u * 4u, 0x7F);
    // 16x9 pixels at 4 bytes each is 576 bytes. The frame must share this exact storage, from
    // offset 0 over its whole length.
    source->didProcessFrameWithWidth(16, 9, bytes);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].buffer().dataBuffer().storage(), bytes);
    EXPECT_EQ(frames[0].buffer().dataBuffer().offset(), 0u);
    EXPECT_EQ(frames[0].buffer().dataBuffer().length(), bytes->size());
    EXPECT_EQ(frames[0].buffer().stride(), 16 * 4);
}

TEST_F(ScreenVideoSourceTest, FramesOfASourceThatIsNotStartedAreDropped) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(16u * 9u * 4u, 0x7F);
    // The source was never started, so the frame handed to it is discarded.
    source->didProcessFrameWithWidth(16, 9, bytes);
    EXPECT_TRUE(frames.empty());
}

TEST_F(ScreenVideoSourceTest, StopBeforeAnyStartResolvesAndDoesNothing) {
    // stop on a source that was never started resolves at once and creates neither a recorder nor
    // a timer.
    auto stopped = source->stop();
    EXPECT_EQ(stopped->state(), rtc::Promise::State::Resolved);
    EXPECT_EQ(source->screenRecorder(), nullptr);
    queue->advance(1000ms);
    EXPECT_EQ(queue->activeTimers(), 0u);
}

TEST_F(ScreenVideoSourceTest, StopOnAnotherThreadBeforeTheTimerExistsLeavesNoTick) {
    source->start();
    // start only schedules the timer on the main queue, which has not run yet. A stop from another
    // thread must keep that timer from ever starting, so no tick runs and no image is requested.
    std::thread([this] { source->stop(); }).join();
    EXPECT_EQ(source->state(), rtc::VideoSource::State::Stopped);
    queue->advance(2000ms);
    EXPECT_EQ(queue->activeTimers(), 0u);
    EXPECT_EQ(server->windowImageRequests(kWindow), 0);
}

TEST_F(ScreenVideoSourceTest, StartAfterStopRunsAFreshRecorderAndTheOldOneNeverTicks) {
    source->start();
    queue->advance(300ms);
    ASSERT_EQ(frames.size(), 1u);
    auto first = source->screenRecorder();
    EXPECT_EQ(source->stop()->state(), rtc::Promise::State::Resolved);
    // stop keeps the recorder object; only the next start replaces it.
    EXPECT_EQ(source->screenRecorder(), first) << "the idle recorder stays until the next start";
    queue->advance(900ms);
    // Still one frame: the stopped timer raised nothing during the 900 ms.
    EXPECT_EQ(frames.size(), 1u);

    source->start();
    auto second = source->screenRecorder();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    queue->advance(900ms);
    // Three ticks of the new timer only.
    EXPECT_EQ(frames.size(), 4u);
    EXPECT_EQ(server->windowImageRequests(kWindow), 4);
    EXPECT_EQ(queue->activeTimers(), 1u);
}

}  // namespace
}  // namespace marv::sharing
