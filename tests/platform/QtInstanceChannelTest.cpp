#include "platform/qt/QtInstanceChannel.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLocalSocket>

#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/SpinEventLoop.h"

namespace marv::platform::qt {
namespace {

using namespace std::chrono_literals;

std::string uniqueName(const char* what) {
    return std::string("marv-test-") + what + "-" + std::to_string(::getpid());
}

using support::spinUntil;

TEST(QtInstanceChannelTest, SecondStartHandsItsLinksToTheFirst) {
    const std::string name = uniqueName("links");
    QtInstanceChannel first(name);
    std::vector<std::string> received;
    ASSERT_TRUE(first.listen([&](const std::string& m) { received.push_back(m); }));

    // The second start blocks on its socket, so it runs beside the event loop of the first.
    auto second = std::async(std::launch::async, [&] {
        QtInstanceChannel channel(name);
        return channel.sendToRunning({"marv://l?a=1&b=2", "line\nbreak"});
    });
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    EXPECT_TRUE(second.get());
    EXPECT_EQ(received, (std::vector<std::string>{"marv://l?a=1&b=2", "line break"}));
}

TEST(QtInstanceChannelTest, NobodyListeningMeansFirstStart) {
    QtInstanceChannel channel(uniqueName("nobody"));
    EXPECT_FALSE(channel.sendToRunning({"x"}, 200ms));
}

TEST(QtInstanceChannelTest, OversizedMessageIsCutOff) {
    const std::string name = uniqueName("oversized");
    QtInstanceChannel first(name);
    std::vector<std::string> received;
    ASSERT_TRUE(first.listen([&](const std::string& m) { received.push_back(m); }));
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        QtInstanceChannel channel(name);
        channel.sendToRunning({std::string(QtInstanceChannel::kMaxMessageBytes + 10, 'a'), "ok"});
        sent = true;
    });
    spinUntil([&] { return sent.load(); });
    sender.join();
    spinUntil([&] { return !received.empty(); }, 500ms);
    // Neither the whole message nor any piece of it is handed on.
    for (const auto& message : received) {
        EXPECT_NE(message.front(), 'a');
    }
}

}  // namespace
}  // namespace marv::platform::qt
