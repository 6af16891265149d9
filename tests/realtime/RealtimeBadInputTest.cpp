/*
 * Feeds raw frames from the loopback server into an already connected client pair, then checks
 * that a publish from one client still reaches the other's subscription on "session". Each
 * BadFrame names its case, holds the raw bytes, says whether they go as a binary or a text
 * WebSocket frame, and says whether the client should lose and resume its transport. Most cases
 * are built with packed(), so they are well-formed MessagePack whose content breaks the protocol.
 * A few are raw bytes that break the framing itself.
 */
#include <gtest/gtest.h>

#include "realtime/FrameCodec.h"
#include "realtime/RealtimeTestHarness.h"

namespace marv::realtime {
namespace {

using testing::RealtimeHarness;
using testing::Recorder;
using Json = nlohmann::json;

// Turns a JSON value into the MessagePack bytes FrameCodec puts on the wire, so most cases can
// describe a broken frame as JSON.
std::string packed(const Json& frame) {
    return FrameCodec::encode(frame, ClientOptions::Format::MessagePack);
}

struct BadFrame {
    const char* name;
    std::string bytes;
    bool binary;
    // Whether the client is expected to drop the transport over it (and resume).
    bool losesTransport;
};

// Prints only the case name, which gtest shows when a parameterized case fails.
std::ostream& operator<<(std::ostream& out, const BadFrame& frame) {
    return out << frame.name;
}

class RealtimeBadInputTest : public ::testing::TestWithParam<BadFrame> {};

// Whatever the server sends, the client neither crashes nor loses what works: after the bad
// frame a normal message on the attached channel still arrives.
TEST_P(RealtimeBadInputTest, SurvivesAndKeepsWorking) {
    RealtimeHarness h;
    Recorder sender;
    Recorder receiver;
    const auto pair = h.connectedPair(sender, receiver);
    const auto a = pair.first;
    const auto b = pair.second;
    ASSERT_TRUE(a && b);

    // Sent only after the pair is connected and the receiver is attached, so the bad frame meets a
    // client in its normal working state.
    h.server->sendRaw(GetParam().bytes, GetParam().binary);
    // Only a transport loss raises the Connected counts to 2: the first Connected came from
    // connectedPair and the second from the resume.
    if (GetParam().losesTransport) {
        ASSERT_TRUE(h.pump([&] {
            return receiver.count(ConnectionState::Connected) == 2 &&
                   sender.count(ConnectionState::Connected) == 2;
        }));
    }
    // Also after a silent drop the resumed channel works.
    a->channel("session")->publish("publish", {{"after", GetParam().name}});
    // A bad frame may deliver a message of its own first.
    ASSERT_TRUE(h.pump([&] {
        // The data carries the case name, so a match proves that this very publish arrived and not
        // a message the bad frame delivered itself.
        return !receiver.messages.empty() &&
               receiver.messages.back().data == Json{{"after", GetParam().name}};
    }));
    EXPECT_EQ(receiver.messages.back().data, (Json{{"after", GetParam().name}}));
    // The receiver must be Connected at the end, whether or not the case dropped its transport.
    EXPECT_EQ(b->connectionState(), ConnectionState::Connected);
}

// Builds 10,001 bytes nesting ten thousand levels, so a decoder that recursed once per level would
// run out of stack; FrameCodecTest refuses a 100-level frame of the same shape.
std::string deeplyNested() {
    std::string frame;
    for (int i = 0; i < 10000; ++i) {
        frame += '\x91';
    }
    return frame + '\xc0';
}

// JSON text nested `levels` deep, as data with the "json" encoding carries it.
std::string deepJsonText(int levels) {
    // For 3 levels this gives "[[[]]]". For 300000 it gives 600000 characters inside a single
    // string field, so the frame decoder sees a shallow frame and only the "json" decoding of the
    // data meets the depth.
    return std::string(levels, '[') + std::string(levels, ']');
}

// HugeFrame, 3 MiB of bytes, is the only case expected to cost the transport. The final lambda
// names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Frames, RealtimeBadInputTest,
    ::testing::Values(
        BadFrame{"NotMsgpack", "\xc1\xc1\xc1garbage", true, false},
        BadFrame{"TextFrameOnBinaryConnection", "{\"action\":15}", false, false},
        BadFrame{"NotAMap", packed(Json::array({15, "x"})), true, false},
        BadFrame{"UnknownAction", packed({{"action", 99}, {"channel", "session"}}), true, false},
        BadFrame{"NegativeAction", packed({{"action", -4}}), true, false},
        BadFrame{"MissingAction", packed({{"channel", "session"}}), true, false},
        BadFrame{"ActionAsText", packed({{"action", "15"}, {"channel", "session"}}), true, false},
        BadFrame{"MessagesNotArray",
                 packed({{"action", 15}, {"channel", "session"}, {"messages", "x"}}), true, false},
        BadFrame{"MessageItemsNotMaps",
                 packed({{"action", 15}, {"channel", "session"}, {"messages", {1, "x", nullptr}}}),
                 true, false},
        BadFrame{"MessageForUnknownChannel",
                 packed({{"action", 15}, {"channel", "elsewhere"}, {"messages", Json::array()}}),
                 true, false},
        BadFrame{"ChannelWrongType", packed({{"action", 15}, {"channel", 42}}), true, false},
        BadFrame{"BadJsonData",
                 packed({{"action", 15},
                         {"channel", "other"},
                         {"messages", {{{"data", "{x"}, {"encoding", "json"}}}}}),
                 true, false},
        BadFrame{"PresenceUnknownAction",
                 packed({{"action", 14}, {"channel", "session"}, {"presence", {{{"action", 42}}}}}),
                 true, false},
        BadFrame{"SyncWithOddSerial",
                 packed({{"action", 16}, {"channel", "session"}, {"channelSerial", 7}}), true,
                 false},
        BadFrame{"AckForUnsentSerial", packed({{"action", 1}, {"msgSerial", 500}, {"count", -9}}),
                 true, false},
        BadFrame{"NackWithoutSerial", packed({{"action", 2}, {"error", 3}}), true, false},
        BadFrame{"ConnectedWithoutDetails", packed({{"action", 4}, {"connectionId", 5}}), true,
                 false},
        BadFrame{"AttachedForUnattachedChannel",
                 packed({{"action", 11}, {"channel", "never"}, {"flags", "all"}}), true, false},
        BadFrame{"HugeTimestamp",
                 packed({{"action", 15}, {"channel", "session"}, {"timestamp", 1e300}}), true,
                 false},
        BadFrame{"DeeplyNested", deeplyNested(), true, false},
        // Data that a member wrote: the frame itself nests three levels, its "json" text deep.
        BadFrame{"DeepJsonMessageData",
                 packed({{"action", 15},
                         {"channel", "session"},
                         {"messages", {{{"data", deepJsonText(300000)}, {"encoding", "json"}}}}}),
                 true, false},
        BadFrame{"DeepJsonPresenceData",
                 packed({{"action", 14},
                         {"channel", "session"},
                         {"presence",
                          {{{"action", 2},
                            {"clientId", "deep"},
                            {"connectionId", "deepconn"},
                            {"id", "deepconn:0:0"},
                            {"timestamp", 1},
                            {"data", deepJsonText(300000)},
                            {"encoding", "json"}}}}}),
                 true, false},
        BadFrame{"HugeFrame", std::string(3 * 1024 * 1024, '\x90'), true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marv::realtime
