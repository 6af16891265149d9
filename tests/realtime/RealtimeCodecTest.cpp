/*
 * Unit tests of the realtime pieces that need no socket: parsing endpoint settings, encoding
 * message data, coding frames in both framings, reading protocol messages tolerantly, and the
 * presence map's ordering and sync rules. Most tests are tables of cases and stream each case's
 * name or setting into failures, so the failing row shows. The presence tests build members with
 * item(), which fixes the client id to "alice" unless a test overrides it.
 */
#include <gtest/gtest.h>

#include "realtime/ClientOptions.h"
#include "realtime/FrameCodec.h"
#include "realtime/MessageEncoding.h"
#include "realtime/PresenceMap.h"
#include "realtime/ProtocolMessage.h"

namespace marv::realtime {
namespace {

using Json = nlohmann::json;
using Format = ClientOptions::Format;

// Copies the text byte for byte into the vector form that FrameCodec::decode takes.
std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Only a scheme, a host and an optional port are accepted; the port defaults to 80 for ws and 443
// for wss, and a bracketed IPv6 host comes back without brackets. A path beyond a lone slash, a
// query, user info, a fragment, a space, port 0 or above 65535, an empty or non-digit port, and an
// unclosed bracket are each refused.
TEST(EndpointTest, ParsesOnlySchemeHostAndPort) {
    struct Case {
        const char* setting;
        bool ok;
        const char* host;
        int port;
        bool tls;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:8080", true, "127.0.0.1", 8080, false},
        {"wss://localhost:9443/", true, "localhost", 9443, true},
        {"wss://realtime.example.net", true, "realtime.example.net", 443, true},
        {"ws://host", true, "host", 80, false},
        {"wss://[::1]:7000", true, "::1", 7000, true},
        {"", false, "", 0, false},
        {"http://host:80", false, "", 0, false},
        {"ws://", false, "", 0, false},
        {"ws://host:0", false, "", 0, false},
        {"ws://host:65536", false, "", 0, false},
        {"ws://host:12ab", false, "", 0, false},
        {"ws://host:", false, "", 0, false},
        {"ws://host/path", false, "", 0, false},
        {"ws://host:80/?accessToken=x", false, "", 0, false},
        {"ws://user@host", false, "", 0, false},
        {"ws://host#frag", false, "", 0, false},
        {"ws://ho st", false, "", 0, false},
        {"wss://[::1", false, "", 0, false},
        {"wss://[::1]x", false, "", 0, false},
    };
    for (const auto& c : cases) {
        const auto endpoint = Endpoint::parse(c.setting);
        // ASSERT stops at the first row whose acceptance is wrong, so the field checks never run
        // against an unexpected result.
        ASSERT_EQ(endpoint.has_value(), c.ok) << c.setting;
        if (endpoint) {
            EXPECT_EQ(endpoint->host, c.host) << c.setting;
            EXPECT_EQ(endpoint->port, c.port) << c.setting;
            EXPECT_EQ(endpoint->tls, c.tls) << c.setting;
        }
    }
}

// A setting from the environment must not send the token in clear off the machine.
TEST(EndpointTest, TakesPlainTextOnlyToLoopbackAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"wss://realtime.example.net", true},
        {"wss://127.0.0.1:9443", true},
        {"wss://localhost:9443", true},
        {"ws://127.0.0.1:8080", true},
        {"ws://[::1]:8080", true},
        {"ws://localhost:8080", false},
        {"ws://realtime.example.net", false},
        {"ws://127.0.0.2:8080", false},
        {"ws://10.0.0.1", false},
        {"ws://127.0.0.1.example.net", false},
        {"ws://127.0.0.1:80/?x=1", false},
        {"https://127.0.0.1", false},
        {"", false},
    };
    for (const auto& [setting, ok] : cases) {
        EXPECT_EQ(Endpoint::parseForToken(setting).has_value(), ok) << setting;
    }
}

// Maps and arrays go as JSON text with the encoding "json" in either framing. Text and null go
// unchanged with no encoding. Binary stays binary under MessagePack but becomes base64 text under
// JSON framing, so bytes 0, 1, 255 become "AAH/". Decoding each result must give back the original
// data and leave no encoding steps.
TEST(MessageEncodingTest, EncodesAndDecodesTheServicesForms) {
    struct Case {
        const char* name;
        Json data;
        Format format;
        Json wire;
        std::optional<std::string> encoding;
    };
    const Case cases[] = {
        {"map", Json{{"tag", "offer"}}, Format::MessagePack, "{\"tag\":\"offer\"}", "json"},
        {"array", Json::array({1, 2}), Format::Json, "[1,2]", "json"},
        {"text", "plain", Format::MessagePack, "plain", std::nullopt},
        {"null", nullptr, Format::MessagePack, nullptr, std::nullopt},
        {"binaryMsgpack", Json::binary({0, 1, 255}), Format::MessagePack, Json::binary({0, 1, 255}),
         std::nullopt},
        {"binaryJson", Json::binary({0, 1, 255}), Format::Json, "AAH/", "base64"},
    };
    for (const auto& c : cases) {
        const auto encoded = MessageEncoding::encode(c.data, c.format);
        EXPECT_EQ(encoded.data, c.wire) << c.name;
        EXPECT_EQ(encoded.encoding, c.encoding) << c.name;
        const auto decoded = MessageEncoding::decode(encoded);
        EXPECT_EQ(decoded.data, c.data) << c.name;
        EXPECT_FALSE(decoded.encoding) << c.name;
    }
}

// A step that fails or is unknown stops decoding: the data decoded so far and the steps left.
TEST(MessageEncodingTest, BadEncodingsLeaveTheRest) {
    struct Case {
        const char* name;
        Json data;
        std::string encoding;
        Json expected;
        std::optional<std::string> left;
    };
    // Steps are undone from right to left: "json/utf-8/base64" is undone as base64, then utf-8,
    // then json, giving {"a":1}. In the cipher row only base64 is undone, leaving the bytes 0 and
    // 1 and the cipher step. "//" leaves both data and steps whole.
    const Case cases[] = {
        {"invalidJson", "{not json", "json", "{not json", "json"},
        {"jsonOnNonText", 5, "json", 5, "json"},
        {"invalidBase64", "***", "base64", "***", "base64"},
        {"utf8ThenJson", "eyJhIjoxfQ==", "json/utf-8/base64", Json{{"a", 1}}, std::nullopt},
        {"cipherStops", "AAE=", "cipher+aes-128-cbc/base64", Json::binary({0, 1}),
         "cipher+aes-128-cbc"},
        {"emptySteps", "x", "//", "x", "//"},
    };
    for (const auto& c : cases) {
        const auto decoded = MessageEncoding::decode({c.data, c.encoding});
        EXPECT_EQ(decoded.data, c.expected) << c.name;
        EXPECT_EQ(decoded.encoding, c.left) << c.name;
    }
}

// One frame covers large unsigned, fractional, negative, boolean, null and binary values, and it
// must come back equal after a MessagePack round trip. For the JSON round trip "messages" is
// removed, as it holds the frame's only binary value.
TEST(FrameCodecTest, RoundTripsBothFramings) {
    const Json frame = {{"action", 15},
                        {"channel", "c"},
                        {"msgSerial", 7},
                        {"timestamp", 1800000000000ULL},
                        {"ratio", 0.5},
                        {"negative", -3},
                        {"flag", true},
                        {"nothing", nullptr},
                        {"messages", Json::array({{{"data", Json::binary({1, 2})}}})}};
    const auto packed = FrameCodec::encode(frame, Format::MessagePack);
    EXPECT_EQ(FrameCodec::decode(bytes(packed), Format::MessagePack), frame);
    Json textual = frame;
    textual.erase("messages");
    const auto text = FrameCodec::encode(textual, Format::Json);
    EXPECT_EQ(FrameCodec::decode(bytes(text), Format::Json), textual);
}

// Every row must make decode return an empty result rather than part of a frame: cut-off input,
// bytes after a complete value, headers claiming more elements or bytes than follow, non-text
// keys, extension values, too much depth, a reserved byte, broken or too-deep JSON, and input one
// byte over maxFrameBytes.
TEST(FrameCodecTest, RefusesMalformedFrames) {
    std::string deep;
    for (int i = 0; i < 100; ++i) {
        deep += '\x91';  // fixarray of one
    }
    // A frame that is well formed and is refused only for its depth of 100.
    deep += '\xc0';
    struct Case {
        const char* name;
        std::string frame;
        Format format;
    };
    const Case cases[] = {
        {"empty", "", Format::MessagePack},
        {"truncatedMap",
         "\x82\xa1"
         "a",
         Format::MessagePack},
        {"trailingBytes", std::string("\x80\x80", 2), Format::MessagePack},
        {"hugeArrayHeader", "\xdd\xff\xff\xff\xff", Format::MessagePack},
        {"hugeStringHeader",
         "\xdb\xff\xff\xff\xf0"
         "abc",
         Format::MessagePack},
        {"nonTextKey", std::string("\x81\x01\x02", 3), Format::MessagePack},
        {"extValue", std::string("\xd4\x01\x02", 3), Format::MessagePack},
        {"tooDeep", deep, Format::MessagePack},
        {"reservedByte", "\xc1", Format::MessagePack},
        {"jsonGarbage", "{\"action\":", Format::Json},
        {"jsonTooDeep", std::string(200, '['), Format::Json},
        {"tooBig", std::string(FrameCodec::maxFrameBytes + 1, '\x90'), Format::MessagePack},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(FrameCodec::decode(bytes(c.frame), c.format)) << c.name;
    }
}

// Absent action is a heartbeat, wrong types count as absent, items that are not maps are
// skipped, and items inherit the frame's id, connection and timestamp.
TEST(ProtocolMessageTest, ReadsTolerantly) {
    // Only a JSON object can be a protocol message; an array or a string gives an empty result.
    EXPECT_FALSE(ProtocolMessage::fromJson(Json::array()));
    EXPECT_FALSE(ProtocolMessage::fromJson("text"));
    // An empty object has no action, and it is read as a heartbeat rather than refused.
    const auto heartbeat = ProtocolMessage::fromJson(Json::object());
    ASSERT_TRUE(heartbeat);
    EXPECT_EQ(heartbeat->action, ProtocolMessage::Heartbeat);

    // action 15.0 is a float yet reads as a whole number. channel is a number, msgSerial is text
    // and error is not a map, so all three read as absent.
    const Json frame = {
        {"action", 15.0},
        {"id", "conn1:4"},
        {"connectionId", "conn1"},
        {"timestamp", 99},
        {"channel", 12},
        {"msgSerial", "3"},
        {"error", "not a map"},
        {"messages",
         Json::array({"not a map",
                      {{"name", "publish"}, {"data", "{\"a\":1}"}, {"encoding", "json"}},
                      {{"id", "own"}, {"clientId", 5}, {"timestamp", 7}}})},
        {"presence", Json::array({{{"action", 9}}, {{"action", 2}, {"clientId", "x"}}})},
        {"connectionDetails", {{"maxIdleInterval", "15000"}, {"connectionStateTtl", 2000}}}};
    const auto message = ProtocolMessage::fromJson(frame);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->action, ProtocolMessage::Message);
    EXPECT_FALSE(message->channel);
    EXPECT_FALSE(message->msgSerial);
    EXPECT_FALSE(message->error);
    ASSERT_EQ(message->messages.size(), 2u);
    // The first map item had no id, so it gets the frame id plus its index in the array. "conn1:4"
    // with index 1 gives "conn1:4:1": the index counts the skipped non-map item at position 0.
    EXPECT_EQ(message->messages[0].id, "conn1:4:1");
    // Data with the encoding "json" is decoded while reading, so the text arrives as a map.
    EXPECT_EQ(message->messages[0].data, (Json{{"a", 1}}));
    EXPECT_EQ(message->messages[0].connectionId, "conn1");
    EXPECT_EQ(message->messages[0].timestamp, 99);
    EXPECT_EQ(message->messages[1].id, "own");
    // A clientId that is not a string reads as absent, while the item's own timestamp 7 wins over
    // the frame's 99.
    EXPECT_FALSE(message->messages[1].clientId);
    EXPECT_EQ(message->messages[1].timestamp, 7);
    // The presence item with action 9 is not kept; the one with action 2 reads as Enter.
    ASSERT_EQ(message->presence.size(), 1u);
    EXPECT_EQ(message->presence[0].action, PresenceAction::Enter);
    ASSERT_TRUE(message->connectionDetails);
    // maxIdleInterval given as text reads as absent, while the numeric TTL of 2000 is kept.
    EXPECT_FALSE(message->connectionDetails->maxIdleInterval);
    EXPECT_EQ(message->connectionDetails->connectionStateTtl, 2000);
}

// Builds a member for "alice" with the given id, connection, timestamp and action, Enter by
// default. The form of the id decides which rule isNewer applies.
PresenceMessage item(const char* id, const char* connectionId, std::int64_t timestamp,
                     PresenceAction action = PresenceAction::Enter) {
    PresenceMessage message;
    message.id = id;
    message.connectionId = connectionId;
    message.clientId = "alice";
    message.timestamp = timestamp;
    message.action = action;
    return message;
}

// Ids of the form connection:serial:index on the member's own connection are compared by serial,
// then by index, and timestamps are ignored: 5:0 beats 4:9 despite the lower timestamp. An equal
// id is not newer. Ids that do not start with the connection are compared by timestamp, and a tie
// goes to the candidate. An unparsable serial at 9 loses to an existing entry at 10.
TEST(PresenceMapTest, NewerThanRules) {
    struct Case {
        const char* name;
        PresenceMessage candidate;
        PresenceMessage existing;
        bool newer;
    };
    const Case cases[] = {
        {"higherSerial", item("c1:5:0", "c1", 1), item("c1:4:9", "c1", 9), true},
        {"lowerSerial", item("c1:3:0", "c1", 9), item("c1:4:0", "c1", 1), false},
        {"sameSerialHigherIndex", item("c1:4:2", "c1", 1), item("c1:4:1", "c1", 1), true},
        {"sameIdIsNotNewer", item("c1:4:1", "c1", 5), item("c1:4:1", "c1", 5), false},
        {"synthesizedLaterTimestamp", item("synthetic:0:0", "c1", 10), item("c1:4:1", "c1", 9),
         true},
        {"synthesizedEarlier", item("synthetic:0:0", "c1", 8), item("c1:4:1", "c1", 9), false},
        {"synthesizedTieGoesToNewcomer", item("x", "c1", 9), item("c1:4:1", "c1", 9), true},
        {"unparsableSerial", item("c1:a:1", "c1", 9), item("c1:4:1", "c1", 10), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PresenceMap::isNewer(c.candidate, c.existing), c.newer) << c.name;
    }
}

// A member that left during a sync stays out; one not seen by the end of the sync is gone with
// a synthesized leave.
TEST(PresenceMapTest, SyncRemovesAbsentAndResidualMembers) {
    // carol is entered before the sync. During it alice appears as Present on c1, and bob enters
    // and then leaves.
    PresenceMap map;
    auto stale = item("c9:1:0", "c9", 1);
    stale.clientId = "carol";
    ASSERT_TRUE(map.put(stale));
    map.startSync();
    ASSERT_TRUE(map.put(item("c1:1:0", "c1", 1, PresenceAction::Present)));
    auto bob = item("c2:1:0", "c2", 1, PresenceAction::Present);
    bob.clientId = "bob";
    ASSERT_TRUE(map.put(bob));
    auto bobLeaves = item("c2:2:0", "c2", 2, PresenceAction::Leave);
    bobLeaves.clientId = "bob";
    ASSERT_TRUE(map.remove(bobLeaves));
    // An older id on the same connection (serial 0 below 1) is refused, so alice keeps her Present
    // entry.
    EXPECT_FALSE(map.put(item("c1:0:0", "c1", 0)));
    // Only carol, never seen during the sync, comes back as a synthesized leave; bob's leave was
    // already reported when it came.
    const auto left = map.endSync();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].clientId, "carol");
    EXPECT_EQ(left[0].action, PresenceAction::Leave);
    // The members are alice only: bob left and carol was swept.
    const auto members = map.members();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].clientId, "alice");
}

// Only the leave of a member that was present is passed on: a leave of a member never seen (or
// gone already) is no news, during a sync as outside one; during a sync it still keeps an older
// PRESENT of that member from bringing it back.
TEST(PresenceMapTest, LeavesAreNewsForPresentMembersOnly) {
    struct Case {
        const char* name;
        bool knownBefore;
        bool syncing;
        bool leftAlready;
        bool reported;
    };
    const Case cases[] = {
        {"known, no sync", true, false, false, true},
        {"known, during a sync", true, true, false, true},
        {"never seen, no sync", false, false, false, false},
        {"never seen, during a sync", false, true, false, false},
        {"left already, during a sync", true, true, true, false},
    };
    // Each row starts from a fresh map, so no state passes between rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PresenceMap map;
        if (c.knownBefore) {
            ASSERT_TRUE(map.put(item("c1:1:0", "c1", 1)));
        }
        if (c.syncing) {
            map.startSync();
        }
        if (c.leftAlready) {
            ASSERT_TRUE(map.remove(item("c1:2:0", "c1", 2, PresenceAction::Leave)));
        }
        EXPECT_EQ(map.remove(item("c1:3:0", "c1", 3, PresenceAction::Leave)), c.reported);
        if (c.syncing) {
            // Whatever the row, the leave at serial 3 outranks this Present at serial 1, so the
            // Present is refused and endSync has nobody left to sweep.
            EXPECT_FALSE(map.put(item("c1:1:5", "c1", 1, PresenceAction::Present)));
            EXPECT_TRUE(map.endSync().empty());
        }
        EXPECT_TRUE(map.members().empty());
    }
}

}  // namespace
}  // namespace marv::realtime
