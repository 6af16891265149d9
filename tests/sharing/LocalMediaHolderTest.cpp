#include "sharing/LocalMediaHolder.h"

#include <any>
#include <memory>

#include <gtest/gtest.h>

#include "fakes/FakeWindowServer.h"
#include "fakes/ManualMainQueue.h"
#include "rtc/LocalMedia.h"
#include "sharing/LocalScreenMedia.h"

namespace marv::sharing {
namespace {

using MediaState = rtc::LocalMedia::State;
using State = rtc::Promise::State;

// The local screen media of both conference services, captured from a scripted desktop on a
// drained main queue.
class LocalMediaHolderTest : public testing::Test {
protected:
    void SetUp() override {
        platform::MainQueue::install(mainQueue);
        windowServer->setScreenImage(fakes::FakeWindowServer::solidImage(64, 36, 0xFF336699));
        platform::WindowServer::install(windowServer);
    }

    // Starts one media and returns it once the start has resolved.
    std::shared_ptr<LocalScreenMedia> start(std::uint32_t windowId = 0, bool isWindow = false) {
        auto started = holder->start(windowId, isWindow, 1.0, 1.0);
        mainQueue->run();
        EXPECT_EQ(started->state(), State::Resolved);
        if (started->state() != State::Resolved) {
            return nullptr;
        }
        return std::any_cast<std::shared_ptr<LocalScreenMedia>>(started->result());
    }

    // Runs the main queue until the promise settles (the stop's teardown waits for it).
    void settle(const rtc::PromisePtr& promise) {
        while (promise->state() == State::Pending && mainQueue->run() > 0) {
        }
    }

    std::shared_ptr<fakes::ManualMainQueue> mainQueue = std::make_shared<fakes::ManualMainQueue>();
    std::shared_ptr<fakes::FakeWindowServer> windowServer =
        std::make_shared<fakes::FakeWindowServer>();
    std::shared_ptr<LocalMediaHolder> holder = std::make_shared<LocalMediaHolder>();
};

TEST_F(LocalMediaHolderTest, StartResolvesWithTheStartedVideoOnlyScreenMedia) {
    auto media = start();
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->state(), MediaState::Started);
    EXPECT_EQ(media->windowId(), 0u);
    EXPECT_FALSE(media->isWindow());
    EXPECT_TRUE(media->audioDisabled());
    EXPECT_FALSE(media->videoDisabled());
    EXPECT_EQ(holder->media(), media);
}

// A media left running when a new one replaces it would capture for ever.
TEST_F(LocalMediaHolderTest, ASecondStartStopsAndDestroysTheFirst) {
    auto first = start();
    auto second = start();
    ASSERT_TRUE(first && second);
    mainQueue->run();
    EXPECT_EQ(first->state(), MediaState::Destroyed);
    EXPECT_EQ(second->state(), MediaState::Started);
    EXPECT_EQ(holder->media(), second);
}

TEST_F(LocalMediaHolderTest, StopDestroysTheMediaOnTheMainQueue) {
    auto media = start();
    ASSERT_NE(media, nullptr);
    auto stopped = holder->stop();
    settle(stopped);
    EXPECT_EQ(stopped->state(), State::Resolved);
    EXPECT_FALSE(stopped->result().has_value());
    EXPECT_EQ(media->state(), MediaState::Destroyed);
    EXPECT_EQ(holder->media(), nullptr);
    // Nothing is left to stop.
    EXPECT_EQ(holder->stop()->state(), State::Resolved);
}

TEST_F(LocalMediaHolderTest, StopThatRejectsKeepsTheMedia) {
    auto media = start();
    ASSERT_NE(media, nullptr);
    // A media that can no longer stop: the stack rejects the stop.
    settle(media->stop());
    media->destroy();
    auto stopped = holder->stop();
    settle(stopped);
    EXPECT_EQ(stopped->state(), State::Rejected);
    EXPECT_EQ(holder->media(), media);
}

TEST_F(LocalMediaHolderTest, ReleaseStopsAndDestroysAndLeavesNothingToStop) {
    auto media = start(0x51u, true);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->windowId(), 0x51u);
    holder->release();
    mainQueue->run();
    EXPECT_EQ(media->state(), MediaState::Destroyed);
    EXPECT_EQ(holder->media(), nullptr);
    EXPECT_EQ(holder->stop()->state(), State::Resolved);
    // Releasing nothing is harmless.
    holder->release();
}

TEST_F(LocalMediaHolderTest, StopWithoutMediaResolvesAtOnce) {
    auto stopped = holder->stop();
    EXPECT_EQ(stopped->state(), State::Resolved);
    EXPECT_FALSE(stopped->result().has_value());
}

}  // namespace
}  // namespace marv::sharing
