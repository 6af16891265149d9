/*
 * Exercises the video source lifecycle and the frame and buffer types beneath it. ScriptedSource
 * stands in for a real source: its start and stop hooks count their calls and return promises that
 * the test either leaves pending or settles. That lets a test hold a source in Starting and watch
 * what start, stop, destroy and raiseFrame do meanwhile. Frames reach handlers through raiseFrame
 * only in the Started state. The FrameTest cases check that DataBuffer windows and VideoBuffer
 * planes point into the same shared bytes, and that sizes that do not fit are refused.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rtc/DataBuffer.h"
#include "rtc/Exception.h"
#include "rtc/MediaClock.h"
#include "rtc/MediaTexts.h"
#include "rtc/VideoBuffer.h"
#include "rtc/VideoFrame.h"
#include "rtc/VideoSource.h"

namespace marv::rtc {
namespace {

// A source whose hooks hand out promises the test settles.
class ScriptedSource : public VideoSource {
public:
    ScriptedSource() : VideoSource(VideoFormat::ARGB) {}
    std::string label() const override { return "ScriptedSource"; }

    // Counts of hook calls, read by the tests to tell a real transition from one the source
    // answered without its hook.
    int starts = 0;
    int stops = 0;
    // These default to settled promises, so start and stop complete at once. A test swaps in
    // Promise::create() to keep a transition pending until it resolves the promise itself.
    PromisePtr startHook = Promise::resolved();
    PromisePtr stopHook = Promise::resolved();

protected:
    // Hands out whatever startHook holds at the moment of the call, so replacing the member later
    // does not affect a start already under way.
    PromisePtr doStart() override {
        ++starts;
        return startHook;
    }
    PromisePtr doStop() override {
        ++stops;
        return stopHook;
    }
};

// A 2 x 2 ARGB frame: 4 pixels at 4 bytes each fill the 16 allocated bytes exactly. It carries no
// time, so raiseFrame stamps it.
VideoFrame smallFrame() {
    return VideoFrame(VideoBuffer(2, 2, DataBuffer::allocate(16), VideoFormat::ARGB));
}

// Gives empty text for a pending or resolved promise, so comparing with an expected message also
// checks that the promise was rejected.
std::string rejectionText(const PromisePtr& promise) {
    return promise->state() == Promise::State::Rejected ? Exception::describe(promise->error())
                                                        : "";
}

TEST(VideoSourceTest, FramesPassOnlyWhileStarted) {
    auto source = std::make_shared<ScriptedSource>();
    int delivered = 0;
    source->addFrameHandler([&](const VideoFrame&) { ++delivered; });

    // A source that was never started refuses the frame and calls no handler.
    EXPECT_FALSE(source->raiseFrame(smallFrame()));  // New

    source->startHook = Promise::create();
    auto started = source->start();
    EXPECT_EQ(source->state(), VideoSource::State::Starting);
    EXPECT_FALSE(source->raiseFrame(smallFrame()));  // Starting
    // Resolving the hook settles the promise that start returned before the next line runs, which
    // the following checks rely on.
    source->startHook->resolve();
    EXPECT_EQ(started->state(), Promise::State::Resolved);
    EXPECT_EQ(source->state(), VideoSource::State::Started);
    EXPECT_TRUE(source->raiseFrame(smallFrame()));

    source->stop();
    EXPECT_EQ(source->state(), VideoSource::State::Stopped);
    EXPECT_FALSE(source->raiseFrame(smallFrame()));
    // Only the one frame raised while Started reached the handler.
    EXPECT_EQ(delivered, 1);
}

TEST(VideoSourceTest, HooksRunOnlyOnRealTransitions) {
    auto source = std::make_shared<ScriptedSource>();
    // Stop before any start: resolves, no hook.
    EXPECT_EQ(source->stop()->state(), Promise::State::Resolved);
    EXPECT_EQ(source->stops, 0);

    EXPECT_EQ(source->start()->state(), Promise::State::Resolved);
    EXPECT_EQ(source->start()->state(), Promise::State::Resolved);  // already started
    EXPECT_EQ(source->starts, 1);

    EXPECT_EQ(source->stop()->state(), Promise::State::Resolved);
    EXPECT_EQ(source->stop()->state(), Promise::State::Resolved);  // already stopped
    EXPECT_EQ(source->stops, 1);

    // A stopped source starts again through its hook.
    source->start();
    EXPECT_EQ(source->starts, 2);
    EXPECT_EQ(source->state(), VideoSource::State::Started);
}

TEST(VideoSourceTest, ConcurrentOperationsShareOrAwaitThePendingOne) {
    auto source = std::make_shared<ScriptedSource>();
    source->startHook = Promise::create();
    auto first = source->start();
    auto second = source->start();
    // A stop issued during Starting neither calls its hook nor settles yet; it is held until the
    // pending start settles.
    auto stopped = source->stop();  // waits for the start
    EXPECT_EQ(source->starts, 1);
    EXPECT_EQ(second->state(), Promise::State::Pending);
    EXPECT_EQ(stopped->state(), Promise::State::Pending);

    // Settling the one start hook resolves both starts, which share it. It then lets the held stop
    // run its own hook, ending in Stopped.
    source->startHook->resolve();
    EXPECT_EQ(first->state(), Promise::State::Resolved);
    EXPECT_EQ(second->state(), Promise::State::Resolved);
    EXPECT_EQ(stopped->state(), Promise::State::Resolved);
    EXPECT_EQ(source->stops, 1);
    EXPECT_EQ(source->state(), VideoSource::State::Stopped);
}

TEST(VideoSourceTest, FailedHooksRestoreTheEarlierState) {
    auto source = std::make_shared<ScriptedSource>();
    // A rejected start returns the source to New, and the promise from start carries the hook's
    // message.
    source->startHook = Promise::rejected(std::make_exception_ptr(Exception("no screen")));
    auto started = source->start();
    EXPECT_EQ(rejectionText(started), "no screen");
    EXPECT_EQ(source->state(), VideoSource::State::New);

    source->startHook = Promise::resolved();
    source->start();
    // A failed stop leaves the source Started, not Stopped.
    source->stopHook = Promise::rejected(std::make_exception_ptr(Exception("stuck")));
    EXPECT_EQ(rejectionText(source->stop()), "stuck");
    EXPECT_EQ(source->state(), VideoSource::State::Started);
}

TEST(VideoSourceTest, DestroyIsRefusedWhileRunningAndFinalAfterwards) {
    auto source = std::make_shared<ScriptedSource>();
    source->startHook = Promise::create();
    source->start();
    // Destroy is refused with kSourceBusy while Starting or Started, and succeeds only after a
    // completed stop. A second destroy resolves again. After that, start and stop are rejected
    // with kSourceDestroyed and frames are refused.
    EXPECT_EQ(rejectionText(source->destroy()), MediaTexts::kSourceBusy);  // Starting
    source->startHook->resolve();
    EXPECT_EQ(rejectionText(source->destroy()), MediaTexts::kSourceBusy);  // Started
    source->stop();
    EXPECT_EQ(source->destroy()->state(), Promise::State::Resolved);
    EXPECT_EQ(source->state(), VideoSource::State::Destroyed);
    EXPECT_EQ(source->destroy()->state(), Promise::State::Resolved);
    EXPECT_EQ(rejectionText(source->start()), MediaTexts::kSourceDestroyed);
    EXPECT_EQ(rejectionText(source->stop()), MediaTexts::kSourceDestroyed);
    EXPECT_FALSE(source->raiseFrame(smallFrame()));
}

TEST(VideoSourceTest, RaisedFramesAreStampedUnlessTheyCarryATime) {
    auto source = std::make_shared<ScriptedSource>();
    std::vector<std::uint64_t> stamps;
    source->addFrameHandler(
        [&](const VideoFrame& frame) { stamps.push_back(frame.timestampUs()); });
    source->start();
    // The two clock readings bracket the stamping, so the stamp given to an unstamped frame must
    // lie between them.
    auto before = MediaClock::nowUs();
    source->raiseFrame(smallFrame());
    auto after = MediaClock::nowUs();
    // A frame built with an explicit time of 42 keeps that time rather than being stamped.
    source->raiseFrame(VideoFrame(smallFrame().buffer(), 42));
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_GE(stamps[0], before);
    EXPECT_LE(stamps[0], after);
    EXPECT_EQ(stamps[1], 42u);
}

TEST(VideoSourceTest, RemovedHandlersAndThrowingHandlersDoNotStopDelivery) {
    auto source = std::make_shared<ScriptedSource>();
    int kept = 0;
    int removed = 0;
    // The throwing handler is registered first, so the later handlers still being called shows
    // that an exception does not end delivery, and raiseFrame still reports true.
    source->addFrameHandler([](const VideoFrame&) { throw std::runtime_error("bad handler"); });
    auto id = source->addFrameHandler([&](const VideoFrame&) { ++removed; });
    source->addFrameHandler([&](const VideoFrame&) { ++kept; });
    source->start();
    // The handler is removed after start but before the frame, so it must never see that frame.
    source->removeFrameHandler(id);
    EXPECT_TRUE(source->raiseFrame(smallFrame()));
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(removed, 0);
}

TEST(VideoSourceTest, StartAndRaiseFromManyThreads) {
    auto source = std::make_shared<ScriptedSource>();
    std::atomic<int> delivered{0};
    source->addFrameHandler([&](const VideoFrame&) { ++delivered; });
    std::vector<std::thread> threads;
    // Four threads race to start the same source. One hook call and 400 deliveries show that every
    // thread's start settled only once the source was Started, so none of its 100 frames was
    // refused.
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            // A start made while another thread's start is under way settles with that one;
            // frames raised before then are refused.
            std::promise<void> started;
            // Both outcomes release the wait, so a rejected start cannot leave the thread blocked;
            // the frames are raised either way.
            source->start()->then([&](const Promise::Value&) { started.set_value(); },
                                  [&](const std::exception_ptr&) { started.set_value(); });
            started.get_future().wait();
            for (int n = 0; n < 100; ++n) {
                source->raiseFrame(smallFrame());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(source->starts, 1);
    EXPECT_EQ(delivered.load(), 400);
}

TEST(FrameTest, BuffersShareTheirBytes) {
    // A 1600 x 900 ARGB picture needs 1600 * 900 * 4 bytes, all filled with 7.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(1600 * 900 * 4, 7);
    DataBuffer whole(bytes);
    VideoBuffer picture(1600, 900, whole, VideoFormat::ARGB);
    // With no stride given, the stride is the width times 4 bytes: 1600 * 4 = 6400.
    EXPECT_EQ(picture.stride(), 1600 * 4);
    EXPECT_EQ(picture.planeData(0), bytes->data());
    // Offsets are relative to the window taken from: the subset at 5 of a subset at 10 starts at
    // byte 10 + 5 = 15.
    DataBuffer part = whole.subset(10, 20);
    EXPECT_EQ(part.data(), bytes->data() + 10);
    EXPECT_EQ(part.subset(5, 5).data(), bytes->data() + 15);
}

TEST(FrameTest, WindowsAndPicturesThatDoNotFitAreRefused) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(100);
    struct Window {
        std::size_t offset;
        std::size_t length;
    };
    // Each window ends past the 100 bytes: 101 + 0, 0 + 101 and 50 + 51 = 101, and 1 plus the
    // largest size_t, whose sum wraps around and must still be refused.
    for (Window w : {Window{101, 0}, Window{0, 101}, Window{50, 51},
                     Window{1, static_cast<std::size_t>(-1)}}) {
        EXPECT_THROW(DataBuffer(bytes, w.offset, w.length), std::out_of_range);
    }
    // A zero-length window that starts exactly at the end is allowed.
    EXPECT_NO_THROW(DataBuffer(bytes, 100, 0));

    struct Picture {
        int width;
        int height;
        int stride;
        VideoFormat format;
    };
    // 100 bytes: 5 x 5 ARGB needs 100; 10 x 8 I420 needs 80 + 2 * 20 = 120.
    EXPECT_NO_THROW(VideoBuffer(5, 5, DataBuffer(bytes), VideoFormat::ARGB));
    // Refused in turn: 6 x 5 with stride 24 needs 24 * 5 = 120 bytes; stride 19 is below 5 * 4 =
    // 20; a zero width; a negative height; 10 x 8 I420 needs 120 bytes.
    for (Picture p : {Picture{6, 5, 24, VideoFormat::ARGB}, Picture{5, 5, 19, VideoFormat::ARGB},
                      Picture{0, 5, 20, VideoFormat::ARGB}, Picture{5, -1, 20, VideoFormat::ARGB},
                      Picture{10, 8, 10, VideoFormat::I420}}) {
        EXPECT_THROW(VideoBuffer(p.width, p.height, DataBuffer(bytes), p.format, p.stride),
                     std::invalid_argument);
    }
}

TEST(FrameTest, I420PlanesFollowEachOther) {
    // 5 x 3: Y 5 x 3, U and V 3 x 2 each.
    VideoBuffer picture(5, 3, DataBuffer::allocate(15 + 6 + 6), VideoFormat::I420);
    const std::uint8_t* y = picture.planeData(0);
    // The chroma width rounds up, (5 + 1) / 2 = 3. U starts after the 15 Y bytes, and V after 15 +
    // 3 * 2 = 21.
    EXPECT_EQ(picture.planeStride(1), 3);
    EXPECT_EQ(picture.planeData(1), y + 15);
    EXPECT_EQ(picture.planeData(2), y + 21);
}

}  // namespace
}  // namespace marv::rtc
