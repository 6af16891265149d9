/*
 * Unit tests for three rtc types: a data channel collection that acts as a set and hands out
 * snapshots of its members, a data channel that sends through its attached sender only once
 * connected and passes received messages to a handler, and ICE server entries whose STUN URLs gain
 * a UDP transport when they name none.
 */
#include <gtest/gtest.h>

#include "rtc/DataChannel.h"
#include "rtc/DataChannelCollection.h"
#include "rtc/IceServer.h"

namespace marv::rtc {
namespace {

TEST(DataChannelCollectionTest, HasSetSemanticsAndSnapshots) {
    DataChannelCollection channels;
    auto a = std::make_shared<DataChannel>("a");
    auto b = std::make_shared<DataChannel>("b");
    EXPECT_TRUE(channels.add(a));
    // Adding the same shared pointer again is refused, so each channel is held once.
    EXPECT_FALSE(channels.add(a));
    channels.add(b);
    auto snapshot = channels.values();
    EXPECT_TRUE(channels.remove(a));
    EXPECT_FALSE(channels.remove(a));
    // The snapshot taken before the removal still holds both channels, so values() returns a copy
    // rather than a live view.
    EXPECT_EQ(snapshot.size(), 2u);
    EXPECT_FALSE(channels.contains(a));
    EXPECT_TRUE(channels.contains(b));
    EXPECT_EQ(channels.count(), 1u);
}

TEST(DataChannelTest, SendsOnlyWhenConnectedAndDeliversToHandler) {
    DataChannel channel("screen-share-data");
    EXPECT_TRUE(channel.ordered());
    std::vector<std::string> sent;
    channel.attachSender([&](const DataChannelMessage& m) {
        sent.push_back(m.text.value_or("<binary>"));
        return true;
    });
    // No Connected state has been set yet, so send fails and the sender is never reached, as the
    // sent log later shows.
    EXPECT_FALSE(channel.send(std::string("early")));
    std::vector<DataChannelState> states;
    channel.setOnStateChange([&](DataChannel& c) { states.push_back(c.state()); });
    channel.setState(DataChannelState::Connected);
    // Setting the state it already has fires no handler, so states ends up with a single entry.
    channel.setState(DataChannelState::Connected);
    EXPECT_TRUE(channel.send(std::string("hi")));
    // A binary message carries no text, so the sender logs it as <binary>.
    EXPECT_TRUE(channel.send(std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(sent, (std::vector<std::string>{"hi", "<binary>"}));
    EXPECT_EQ(states, (std::vector<DataChannelState>{DataChannelState::Connected}));

    std::optional<DataChannelMessage> got;
    channel.setOnReceive([&](DataChannel&, const DataChannelMessage& m) { got = m; });
    channel.deliver(DataChannelMessage{std::string("x"), {}});
    ASSERT_TRUE(got && got->isText());
    EXPECT_EQ(*got->text, "x");
}

TEST(IceServerTest, StunWithoutTransportIsDialledOverUdp) {
    struct Case {
        std::string url;
        std::string dialled;
    };
    // Only a stun URL without a transport query gets ?transport=udp appended; the explicit tcp one
    // and the turn one pass through unchanged, while url keeps the text as given.
    const Case cases[] = {
        {"stun:turn.example:3478", "stun:turn.example:3478?transport=udp"},
        {"stun:h:3478?transport=tcp", "stun:h:3478?transport=tcp"},
        {"turn:h:443", "turn:h:443"},
    };
    for (const auto& c : cases) {
        IceServer server(c.url);
        EXPECT_EQ(server.url, c.url);
        EXPECT_EQ(server.transportUrl(), c.dialled);
    }
    IceServer turn("turn:h:443", "user", "p@ss");
    EXPECT_EQ(turn.username, "user");
    EXPECT_EQ(turn.password, "p@ss");
}

}  // namespace
}  // namespace marv::rtc
