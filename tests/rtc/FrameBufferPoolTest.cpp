#include "rtc/FrameBufferPool.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "rtc/ImageConverter.h"
#include "rtc/MediaCodecs.h"
#include "rtc/Vp8Decoder.h"
#include "rtc/Vp8Encoder.h"
#include "support/LargeAllocations.h"

namespace marv::rtc {
namespace {

TEST(FrameBufferPoolTest, DroppedBuffersComeBackUpToTheBound) {
    FrameBufferPool pool(2);
    auto a = pool.acquire(1000);
    auto b = pool.acquire(1000);
    auto c = pool.acquire(1000);
    ASSERT_EQ(a->size(), 1000u);
    const auto* aBytes = a->data();
    (*a)[0] = 7;
    a.reset();
    b.reset();
    c.reset();
    EXPECT_EQ(pool.kept(), 2u);
    // A kept buffer is handed out again as it was left, resized to the request.
    auto again = pool.acquire(1000);
    EXPECT_EQ(again->data(), aBytes);
    EXPECT_EQ((*again)[0], 7);
    EXPECT_EQ(pool.acquire(10)->size(), 10u);
    EXPECT_EQ(pool.kept(), 1u);
    again.reset();
    EXPECT_EQ(pool.kept(), 2u);
}

TEST(FrameBufferPoolTest, BufferOutlivesItsPool) {
    std::shared_ptr<std::vector<std::uint8_t>> kept;
    {
        FrameBufferPool pool;
        kept = pool.acquire(64);
    }
    (*kept)[63] = 1;
    kept.reset();
}

// Each of four threads acquires buffers and hands them to a thread of its own that drops them,
// so returns race with acquisitions and with each other. Every thread is joined before the pool
// is checked (and before it goes).
TEST(FrameBufferPoolTest, BuffersDroppedOnOtherThreadsReturnSafely) {
    using Buffer = std::shared_ptr<std::vector<std::uint8_t>>;
    struct Handover {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Buffer> buffers;
        bool finished = false;
    };
    FrameBufferPool pool(3);
    std::vector<std::thread> threads;
    std::array<Handover, 4> handovers;
    for (int t = 0; t < 4; ++t) {
        Handover& handover = handovers[static_cast<std::size_t>(t)];
        threads.emplace_back([&handover] {
            std::unique_lock lock(handover.mutex);
            for (;;) {
                handover.changed.wait(
                    lock, [&] { return handover.finished || !handover.buffers.empty(); });
                if (handover.buffers.empty()) {
                    return;
                }
                Buffer dropped = std::move(handover.buffers.front());
                handover.buffers.pop_front();
                lock.unlock();
                dropped.reset();
                lock.lock();
            }
        });
        threads.emplace_back([&pool, &handover, t] {
            for (int i = 0; i < 2000; ++i) {
                auto bytes = pool.acquire(256 + static_cast<std::size_t>(t));
                (*bytes)[0] = static_cast<std::uint8_t>(i);
                std::lock_guard lock(handover.mutex);
                handover.buffers.push_back(std::move(bytes));
                handover.changed.notify_one();
            }
            std::lock_guard lock(handover.mutex);
            handover.finished = true;
            handover.changed.notify_one();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_LE(pool.kept(), 3u);
}

// A 1600 x 900 screen picture with a little detail, so the encoder has something to code.
VideoBuffer screenPicture(int frame) {
    const int width = 1600, height = 900;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0xFF);
    for (int x = 0; x < 200; ++x) {
        pixels[(static_cast<std::size_t>(100 + frame) * width + x) * 4] = 0;
    }
    return VideoBuffer(width, height, DataBuffer::take(std::move(pixels)), VideoFormat::ARGB);
}

TEST(FrameBufferPoolTest, SteadyStreamsAllocateNoPictureBuffers) {
    const ImageConverter toI420(VideoFormat::I420);
    const ImageConverter toArgb(VideoFormat::ARGB);
    const auto argb = screenPicture(0);
    const auto i420 = toI420.convert(argb);

    Vp8Encoder encoder;
    std::vector<EncodedVideoFrame> packets;
    for (int frame = 0; frame < 12; ++frame) {
        auto packet = encoder.encode(toI420.convert(screenPicture(frame)),
                                     static_cast<std::uint64_t>(frame) * 300000, frame == 0);
        ASSERT_TRUE(packet);
        packets.push_back(std::move(*packet));
    }
    ASSERT_GE(packets.size(), 12u);
    Vp8Decoder decoder;
    std::size_t nextPacket = 0;

    struct Case {
        std::string what;
        std::function<void()> oneFrame;
    };
    const std::vector<Case> cases = {
        {"ARGB to I420", [&] { toI420.convert(argb); }},
        {"I420 to ARGB", [&] { toArgb.convert(i420); }},
        {"VP8 decoding", [&] { decoder.decode(packets.at(nextPacket++)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first frames fill the pool; from then on a frame dropped before the next one is
        // made leaves its buffer for that one.
        c.oneFrame();
        c.oneFrame();
        const std::size_t before = marv::testing::largeAllocations();
        for (int frame = 0; frame < 8; ++frame) {
            c.oneFrame();
        }
        EXPECT_EQ(marv::testing::largeAllocations(), before);
    }
}

}  // namespace
}  // namespace marv::rtc
