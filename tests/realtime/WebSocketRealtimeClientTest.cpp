/*
 * End-to-end tests of the WebSocket realtime client against the loopback server through
 * RealtimeHarness. They cover the connect query and framings, publishes that are queued or sent
 * again, resume after lost transports, idle and suspension timers, how server errors end a
 * connection, closing, presence sync, the proxy route and what reaches the log. Most tests turn
 * the server's knobs (ack mode, muting, refusing, dropping transports, raw frames) and then pump
 * the manual queue, advancing its virtual clock where timers matter. Recorded server frames are
 * looked up by action number, and the checks read the Recorder's state changes and messages.
 */
#include "realtime/WebSocketRealtimeClient.h"

#include <gtest/gtest.h>

#include "fakes/RecordingSystemLog.h"
#include "platform/SystemLog.h"
#include "realtime/FrameCodec.h"
#include "realtime/RealtimeTestHarness.h"
#include "rtc/Log.h"
#include "rtc/SystemLogProvider.h"
#include "servers/LoopbackConnectProxy.h"
#include "support/ScopedEnvironment.h"

namespace marv::realtime {
namespace {

using servers::LoopbackRealtimeServer;
using testing::RealtimeHarness;
using testing::Recorder;
using State = ConnectionState;
using namespace std::chrono_literals;

// Action numbers of the frames the tests look up in the server's record.
constexpr int actionMessage = 15;
constexpr int actionPresence = 14;
constexpr int actionAttach = 10;
constexpr int actionClose = 7;

// Its "data" value is itself JSON text, so a test can tell decoding the outer map apart from
// decoding it twice.
nlohmann::json peerMap() {
    return {{"tag", "offer"},
            {"clientId", "c1"},
            {"role", "presenter"},
            {"toClientId", "c2"},
            {"data", "{\"sdp\":\"v=0\"}"}};
}

// One combination of transport (TLS or not) and framing (MessagePack or JSON).
struct Framing {
    const char* name;
    bool tls;
    ClientOptions::Format format;
};

std::ostream& operator<<(std::ostream& out, const Framing& framing) {
    return out << framing.name;
}

class FramingTest : public ::testing::TestWithParam<Framing> {};

// Connect, subscribe and publish over each transport and framing: the map arrives as a map on
// the other side, and on the wire it is JSON text named "publish" with the encoding "json".
TEST_P(FramingTest, ConnectsWithTokenAndCarriesMapsAsJsonText) {
    LoopbackRealtimeServer::Options serverOptions;
    serverOptions.tls = GetParam().tls;
    // The token holds +, /, =, a space and &, each of which must be percent-encoded in the query.
    const std::string token = "tok+/=en &x";
    serverOptions.tokens = {{token, "*"}};
    RealtimeHarness h(serverOptions);
    Recorder sender;
    Recorder receiver;
    auto options = h.options(token);
    options.format = GetParam().format;
    auto a = h.client(sender, options);
    auto b = h.client(receiver, options);
    ASSERT_TRUE(h.connect(a));
    ASSERT_TRUE(h.connect(b));
    EXPECT_EQ(sender.states(), (std::vector<State>{State::Connecting, State::Connected}));
    ASSERT_TRUE(h.subscribe(b, "t1/m9/screenshare", receiver));

    a->channel("t1/m9/screenshare")->publish("publish", peerMap());
    ASSERT_TRUE(h.pump([&] { return receiver.messages.size() == 1; }));
    EXPECT_EQ(receiver.messages[0].name, "publish");
    EXPECT_EQ(receiver.messages[0].data, peerMap());
    // No encoding step remains after delivery, because the "json" step was undone.
    EXPECT_FALSE(receiver.messages[0].encoding);
    // The receiver learns which connection sent the message, here the sender's.
    EXPECT_EQ(receiver.messages[0].connectionId, a->connectionId());

    // The server's record, not what the receiver saw, shows the form on the wire.
    const auto sent = h.server->received(actionMessage);
    ASSERT_EQ(sent.size(), 1u);
    const auto& wire = sent[0]["messages"][0];
    EXPECT_EQ(wire["name"], "publish");
    EXPECT_EQ(wire["encoding"], "json");
    ASSERT_TRUE(wire["data"].is_string());
    EXPECT_EQ(nlohmann::json::parse(wire["data"].get<std::string>()), peerMap());

    const auto query = h.server->upgradeQueries().at(0);
    // The trailing & shows the whole token ended there, with + as %2B, / as %2F, = as %3D, the
    // space as %20 and & as %26.
    EXPECT_NE(query.find("accessToken=tok%2B%2F%3Den%20%26x&"), std::string::npos) << query;
    EXPECT_NE(query.find("echo=false"), std::string::npos);
    EXPECT_NE(query.find("heartbeats=true"), std::string::npos);
    EXPECT_NE(query.find(GetParam().format == ClientOptions::Format::Json ? "format=json"
                                                                          : "format=msgpack"),
              std::string::npos);
}

// TLS runs only with MessagePack; JSON framing runs only over a plain transport.
INSTANTIATE_TEST_SUITE_P(
    Transports, FramingTest,
    ::testing::Values(Framing{"PlainMsgpack", false, ClientOptions::Format::MessagePack},
                      Framing{"TlsMsgpack", true, ClientOptions::Format::MessagePack},
                      Framing{"PlainJson", false, ClientOptions::Format::Json}),
    [](const auto& info) { return std::string(info.param.name); });

class WebSocketRealtimeClientTest : public ::testing::Test {
protected:
    RealtimeHarness h;
};

// Without the server's CA the handshake fails: the client goes Disconnected once, never Connected,
// and the server records no frame at all.
TEST_F(WebSocketRealtimeClientTest, TlsWithAnUntrustedCertificateNeverConnects) {
    LoopbackRealtimeServer::Options serverOptions;
    serverOptions.tls = true;
    RealtimeHarness tls(serverOptions);
    Recorder recorder;
    auto options = tls.options();
    options.extraCaCertificatesPem.clear();
    auto client = tls.client(recorder, options);
    client->connect();
    ASSERT_TRUE(tls.pump([&] { return recorder.count(State::Disconnected) == 1; }));
    EXPECT_EQ(recorder.count(State::Connected), 0u);
    EXPECT_TRUE(tls.server->received().empty());
}

// The program's one extra authority reaches every client through the factory, whatever the
// client's own options say.
TEST_F(WebSocketRealtimeClientTest, TlsTrustsTheFactorysExtraAuthority) {
    LoopbackRealtimeServer::Options serverOptions;
    serverOptions.tls = true;
    RealtimeHarness tls(serverOptions);
    // The factory gets the CA while the client's options have none, so a successful connect shows
    // the factory's list is applied by itself.
    WebSocketRealtimeClientFactory trusting(tls.queue, {tls.server->caCertificatePem()});
    auto options = tls.options();
    options.extraCaCertificatesPem.clear();
    auto client = trusting.create(options);
    EXPECT_TRUE(tls.connect(client));
}

// Published before connect(): kept, sent once connected, delivered exactly once.
TEST_F(WebSocketRealtimeClientTest, PublishBeforeConnectedIsQueuedAndDeliveredOnce) {
    Recorder sender;
    Recorder receiver;
    auto a = h.client(sender);
    auto b = h.client(receiver);
    ASSERT_TRUE(h.connect(b));
    ASSERT_TRUE(h.subscribe(b, "session", receiver));

    std::vector<std::optional<ErrorInfo>> results;
    a->channel("session")->publish("publish", peerMap(),
                                   [&](const auto& error) { results.push_back(error); });
    // Running the queue before connect shows nothing was sent while there was no connection.
    h.queue->run();
    EXPECT_TRUE(h.server->received(actionMessage).empty());
    ASSERT_TRUE(h.connect(a));
    ASSERT_TRUE(h.pump([&] { return receiver.messages.size() == 1 && results.size() == 1; }));
    EXPECT_FALSE(results[0]);
    // The publish did not attach the sender's channel.
    EXPECT_EQ(a->channel("session")->state(), ChannelState::Initialized);
    // A condition that never holds makes waitFor simply let 200 ms pass, time enough for a
    // duplicate to arrive before counting again.
    h.server->waitFor([] { return false; }, 200ms);
    h.queue->run();
    EXPECT_EQ(receiver.messages.size(), 1u);
    // channel() returns the same handle for the same name every time.
    EXPECT_EQ(a->channel("session"), a->channel("session"));
}

// A lost transport: disconnected, then a resume of the same connection; the channel attaches
// again from its last position, and what was published meanwhile arrives once.
TEST_F(WebSocketRealtimeClientTest, DroppedTransportResumesAndReattaches) {
    Recorder sender;
    Recorder receiver;
    const auto pair = h.connectedPair(sender, receiver);
    const auto a = pair.first;
    const auto b = pair.second;
    ASSERT_TRUE(a && b);
    a->channel("session")->publish("publish", {{"n", 1}});
    ASSERT_TRUE(h.pump([&] { return receiver.messages.size() == 1; }));
    // Kept to show that the resume keeps the same connection id.
    const auto idBefore = b->connectionId();

    // Both clients lose their transport, and each must come back on its own, so both reach
    // Connected twice.
    h.server->dropTransports();
    ASSERT_TRUE(h.pump([&] {
        return receiver.count(State::Connected) == 2 && sender.count(State::Connected) == 2;
    }));
    EXPECT_EQ(receiver.states(),
              (std::vector<State>{State::Connecting, State::Connected, State::Disconnected,
                                  State::Connecting, State::Connected}));
    EXPECT_EQ(b->connectionId(), idBefore);
    ASSERT_TRUE(h.pump([&] { return b->channel("session")->state() == ChannelState::Attached; }));
    const auto attaches = h.server->received(actionAttach);
    // The second ATTACH carries a non-empty channelSerial, the position the reattach starts from.
    ASSERT_EQ(attaches.size(), 2u);
    EXPECT_FALSE(attaches[1].value("channelSerial", std::string()).empty());
    bool resumed = false;
    for (const auto& query : h.server->upgradeQueries()) {
        resumed = resumed || query.find("resume=") != std::string::npos;
    }
    EXPECT_TRUE(resumed);

    a->channel("session")->publish("publish", {{"n", 2}});
    ASSERT_TRUE(h.pump([&] { return receiver.messages.size() == 2; }));
    EXPECT_EQ(receiver.messages[1].data, (nlohmann::json{{"n", 2}}));
}

// The service never answered a message before the transport went: it goes once more on the new
// transport with its serial, and the service's duplicate check delivers it once.
TEST_F(WebSocketRealtimeClientTest, UnsettledMessageIsSentAgainOnceAfterLoss) {
    Recorder sender;
    Recorder receiver;
    const auto pair = h.connectedPair(sender, receiver);
    const auto a = pair.first;
    const auto b = pair.second;
    ASSERT_TRUE(a && b);
    // In Lose mode the message still reaches the subscriber, but no answer comes back, so it stays
    // unsettled.
    h.server->setAckMode(LoopbackRealtimeServer::AckMode::Lose);
    int completions = 0;
    a->channel("session")->publish("publish", {{"n", 1}}, [&](const auto& error) {
        EXPECT_FALSE(error);
        ++completions;
    });
    ASSERT_TRUE(h.pump([&] { return receiver.messages.size() == 1; }));
    // Answers about serials never sent settle nothing.
    for (const auto& bogus : {nlohmann::json{{"action", 1}, {"msgSerial", 7}, {"count", 1}},
                              nlohmann::json{{"action", 2}, {"msgSerial", 0}, {"count", 0}},
                              nlohmann::json{{"action", 1}, {"msgSerial", -1}, {"count", 5}}}) {
        h.server->sendRaw(FrameCodec::encode(bogus, ClientOptions::Format::MessagePack), true);
    }
    // A later frame to wait for, so the frames sent before it have had their chance to arrive
    // before completions are counted.
    a->channel("other")->publish("publish", {{"n", 0}});
    ASSERT_TRUE(h.pump([&] { return h.server->received(actionMessage).size() == 2; }));
    h.queue->run();
    EXPECT_EQ(completions, 0);

    h.server->setAckMode(LoopbackRealtimeServer::AckMode::Normal);
    h.server->dropTransports();
    ASSERT_TRUE(h.pump([&] { return completions == 1; }));
    auto sent = h.server->received(actionMessage);
    // Only the "session" frames are compared; the marker on "other" is not the subject here.
    std::erase_if(sent, [](const auto& frame) { return frame["channel"] != "session"; });
    ASSERT_EQ(sent.size(), 2u);
    // The resend carries the same msgSerial, which lets the server drop the duplicate, as the
    // single received message shows.
    EXPECT_EQ(sent[0]["msgSerial"], sent[1]["msgSerial"]);
    h.server->waitFor([] { return false; }, 200ms);
    h.queue->run();
    EXPECT_EQ(receiver.messages.size(), 1u);
    EXPECT_EQ(completions, 1);
}

// The service no longer knows the connection: a new one with the reason, message serials from 0
// again (the unsettled message goes with serial 0), and members entered before are entered again.
TEST_F(WebSocketRealtimeClientTest, RefusedResumeStartsAFreshConnection) {
    Recorder sender;
    Recorder receiver;
    const auto pair = h.connectedPair(sender, receiver);
    const auto a = pair.first;
    const auto b = pair.second;
    ASSERT_TRUE(a && b);
    int entered = 0;
    // bob, entered on b before the loss, must be entered again on the new connection.
    b->channel("session/pres")->enterClient("bob", {{"id", "2"}}, [&](const auto& error) {
        entered += error ? 0 : 1;
    });
    a->channel("session")->publish("publish", {{"n", 1}});
    ASSERT_TRUE(h.pump([&] { return entered == 1 && receiver.messages.size() == 1; }));
    h.server->setAckMode(LoopbackRealtimeServer::AckMode::Lose);
    int settled = 0;
    a->channel("session")->publish("publish", {{"n", 2}}, [&](const auto& error) {
        EXPECT_FALSE(error);
        ++settled;
    });
    ASSERT_TRUE(h.pump([&] { return receiver.messages.size() == 2; }));
    const auto oldId = a->connectionId();

    // With its connections forgotten the server refuses the resumes, so both clients must start
    // fresh connections.
    h.server->forgetConnections();
    h.server->setAckMode(LoopbackRealtimeServer::AckMode::Normal);
    h.server->dropTransports();
    ASSERT_TRUE(h.pump([&] {
        return settled == 1 && sender.count(State::Connected) == 2 &&
               receiver.count(State::Connected) == 2;
    }));
    ASSERT_TRUE(sender.changes.back().reason);
    // The last change carries the reason for the refused resume, code 80008.
    EXPECT_EQ(sender.changes.back().reason->code, 80008);
    EXPECT_NE(a->connectionId(), oldId);
    const auto sent = h.server->received(actionMessage);
    ASSERT_EQ(sent.size(), 3u);
    // The third message frame is the unsettled one sent again, with its serial restarted at 0 and
    // under the new connection id.
    EXPECT_EQ(sent[2]["msgSerial"], 0);
    EXPECT_EQ(sent[2]["_connection"], a->connectionId());

    ASSERT_TRUE(h.pump([&] {
        // The first presence frame from b's current connection must enter bob again.
        for (const auto& frame : h.server->received(actionPresence)) {
            if (frame["_connection"] == b->connectionId()) {
                return frame["presence"][0]["clientId"] == "bob";
            }
        }
        return false;
    }));
}

TEST_F(WebSocketRealtimeClientTest, DelayedAcksSettleInOrder) {
    Recorder sender;
    auto a = h.client(sender);
    ASSERT_TRUE(h.connect(a));
    h.server->setAckMode(LoopbackRealtimeServer::AckMode::Delay, 100ms);
    std::vector<int> settled;
    for (int n = 0; n < 3; ++n) {
        // n is captured by value, so each callback records its own number.
        a->channel("session")->publish("publish", {{"n", n}}, [&, n](const auto& error) {
            EXPECT_FALSE(error);
            settled.push_back(n);
        });
    }
    ASSERT_TRUE(h.pump([&] { return settled.size() == 3; }));
    EXPECT_EQ(settled, (std::vector<int>{0, 1, 2}));
}

// A token that grants one client identifier: entering presence as another one is refused.
TEST_F(WebSocketRealtimeClientTest, NackFailsTheOperation) {
    LoopbackRealtimeServer::Options serverOptions;
    serverOptions.tokens = {{"alice-token", "alice"}};
    RealtimeHarness limited(serverOptions);
    Recorder recorder;
    auto client = limited.client(recorder, limited.options("alice-token"));
    ASSERT_TRUE(limited.connect(client));
    std::vector<std::optional<ErrorInfo>> results;
    client->channel("room/pres")->enterClient("bob", {{"id", "b"}}, [&](const auto& error) {
        results.push_back(error);
    });
    client->channel("room/pres")->enterClient("alice", {{"id", "a"}}, [&](const auto& error) {
        results.push_back(error);
    });
    ASSERT_TRUE(limited.pump([&] { return results.size() == 2; }));
    ASSERT_TRUE(results[0]);
    // The enter as bob fails with code 40012, and the enter as alice, the granted id, still
    // succeeds after it.
    EXPECT_EQ(results[0]->code, 40012);
    EXPECT_FALSE(results[1]);
}

// No frame from the server for maxIdleInterval + the request timeout: the connection counts as
// lost, and comes back once the server talks again.
TEST_F(WebSocketRealtimeClientTest, SilentServerIsDetectedAsIdle) {
    LoopbackRealtimeServer::Options serverOptions;
    serverOptions.maxIdleInterval = 60s;
    RealtimeHarness idle(serverOptions);
    Recorder recorder;
    auto options = idle.options();
    // The idle limit is 60 s + 5 s = 65 s, so 64 s stays Connected, and 2 s more, 66 s in all,
    // crosses it.
    options.realtimeRequestTimeout = 5s;
    auto client = idle.client(recorder, options);
    ASSERT_TRUE(idle.connect(client));
    idle.server->setMuted(true);
    idle.queue->advance(64s);
    EXPECT_EQ(client->connectionState(), State::Connected);
    // Talking again from now on: the client reconnects at once after noticing the silence.
    idle.server->setMuted(false);
    idle.queue->advance(2s);
    ASSERT_TRUE(idle.pump([&] { return recorder.count(State::Disconnected) == 1; }));
    // changes[2] is the Disconnected that follows Connecting and Connected; its code here is
    // 80003.
    EXPECT_EQ(recorder.changes[2].reason->code, 80003);
    ASSERT_TRUE(idle.pump([&] { return recorder.count(State::Connected) == 2; }));
}

// Lost and unreachable for longer than connectionStateTtl: suspended, waiting messages fail;
// from suspended it keeps trying and comes back.
TEST_F(WebSocketRealtimeClientTest, UnreachableServerSuspendsThenRecovers) {
    LoopbackRealtimeServer::Options serverOptions;
    serverOptions.connectionStateTtl = 30s;
    RealtimeHarness lost(serverOptions);
    Recorder recorder;
    auto client = lost.client(recorder);
    ASSERT_TRUE(lost.connect(client));
    lost.server->setRefusing(true);
    lost.server->dropTransports();
    ASSERT_TRUE(lost.pump([&] { return recorder.count(State::Disconnected) == 2; }));

    std::vector<std::optional<ErrorInfo>> results;
    client->channel("session")->publish("publish", {{"n", 1}},
                                        [&](const auto& error) { results.push_back(error); });
    lost.queue->run();
    // While merely disconnected, the publish waits and nothing has reported yet.
    EXPECT_TRUE(results.empty());
    // At most three steps of 15 s, 45 s in all, past the 30 s TTL; each pump lets the reconnect
    // attempt end before the next step.
    for (int i = 0; i < 3 && client->connectionState() != State::Suspended; ++i) {
        lost.queue->advance(15s);
        lost.pump([&] { return client->connectionState() != State::Connecting; });
    }
    ASSERT_EQ(client->connectionState(), State::Suspended);
    ASSERT_EQ(results.size(), 1u);
    // Entering Suspended fails the waiting publish with code 80002.
    EXPECT_EQ(results[0]->code, 80002);

    lost.server->setRefusing(false);
    // Once the server accepts again, 30 s of virtual time is enough for a retry from Suspended to
    // connect.
    lost.queue->advance(30s);
    ASSERT_TRUE(lost.pump([&] { return client->connectionState() == State::Connected; }));
}

std::string packed(const nlohmann::json& frame) {
    return FrameCodec::encode(frame, ClientOptions::Format::MessagePack);
}

// Builds a connection frame with the given id and details, adding a key made from the id, so "abc"
// gets "abc-key".
nlohmann::json connectedFrame(const std::string& connectionId, nlohmann::json details) {
    details["connectionKey"] = connectionId + "-key";
    return {{"action", 4}, {"connectionId", connectionId}, {"connectionDetails", details}};
}

// A client closed and dropped at once (as a replaced client is) still says goodbye: the server
// gets CLOSE rather than a lost socket.
TEST_F(WebSocketRealtimeClientTest, CloseThenDropStillSendsClose) {
    Recorder recorder;
    auto client = h.client(recorder);
    ASSERT_TRUE(h.connect(client));
    client->close();
    // The client is released right after close(), and the CLOSE must still be sent although
    // nothing holds the client any more.
    client.reset();
    h.queue->run();
    EXPECT_TRUE(h.server->waitFor([&] { return h.server->received(actionClose).size() == 1; }));
}

// A second CONNECTED with another connection id on the same transport is a new connection: the
// messages still waiting for an answer go again under the new serials, and every later answer
// settles what it names.
TEST_F(WebSocketRealtimeClientTest, NewConnectionIdOnTheSameTransportSendsPendingAgain) {
    Recorder recorder;
    auto client = h.client(recorder);
    ASSERT_TRUE(h.connect(client));
    h.server->setAckMode(LoopbackRealtimeServer::AckMode::Lose);
    std::vector<std::optional<ErrorInfo>> results;
    const auto collect = [&](const std::optional<ErrorInfo>& error) { results.push_back(error); };
    client->channel("session")->publish("publish", {{"n", 1}}, collect);
    ASSERT_TRUE(h.pump([&] { return h.server->received(actionMessage).size() == 1; }));
    h.server->setAckMode(LoopbackRealtimeServer::AckMode::Normal);

    // A second connection frame with a new id, sent on the transport already open.
    h.server->sendRaw(packed(connectedFrame("other-connection", {{"maxIdleInterval", 15000}})),
                      true);
    ASSERT_TRUE(h.pump([&] { return client->connectionId() == "other-connection"; }));
    client->channel("session")->publish("publish", {{"n", 2}}, collect);
    ASSERT_TRUE(h.pump([&] { return results.size() == 2; }));
    // The streamed message is evaluated only on failure, when the optional holds an error. The
    // first publish settles through its resend under the new connection.
    EXPECT_FALSE(results[0]) << results[0]->message;
    EXPECT_FALSE(results[1]) << results[1]->message;
    EXPECT_EQ(client->connectionState(), State::Connected);
}

// The server's idle interval and state TTL reach the timers bounded (10 min and 1 h): 2^63 - 1
// must not overflow the idle limit into an instant one, nor 2^32 + 50 ms put off the suspension
// for 49 days.
TEST_F(WebSocketRealtimeClientTest, ServerTimesAreBounded) {
    Recorder recorder;
    auto client = h.client(recorder);
    ASSERT_TRUE(h.connect(client));
    const std::string id = client->connectionId();
    // The same connection id keeps it the same connection; only the timing details change.
    h.server->sendRaw(packed(connectedFrame(id, {{"maxIdleInterval", INT64_MAX},
                                                 {"connectionStateTtl", (1LL << 32) + 50}})),
                      true);
    // The acknowledgement comes after that frame, and re-arms the idle timer with its value.
    bool acknowledged = false;
    client->channel("session")->publish("publish", {{"n", 1}},
                                        [&](const auto&) { acknowledged = true; });
    ASSERT_TRUE(h.pump([&] { return acknowledged; }));
    // A second later the idle timer, bounded rather than overflowed, has not fired.
    h.queue->advance(1s);
    h.queue->run();
    EXPECT_EQ(client->connectionState(), State::Connected);
    EXPECT_EQ(recorder.count(State::Disconnected), 0u);

    // Lost and unreachable: suspended within the bounded TTL.
    h.server->setRefusing(true);
    h.server->dropTransports();
    ASSERT_TRUE(h.pump([&] { return recorder.count(State::Disconnected) >= 1; }));
    // At most 40 steps of 2 min, 80 min in all, which passes the 1 h bound on the TTL; a TTL of
    // 2^32 + 50 ms taken as is would leave the client short of Suspended.
    for (int i = 0; i < 40 && client->connectionState() != State::Suspended; ++i) {
        h.queue->advance(2min);
        h.pump([&] { return client->connectionState() != State::Connecting; });
    }
    EXPECT_EQ(client->connectionState(), State::Suspended);
}

// With https_proxy set, the realtime WebSocket goes through the proxy's CONNECT tunnel
// ("proxied.test" is a name only the proxy resolves) and TLS is verified as ever.
TEST(WebSocketRealtimeProxyTest, ConnectsThroughTheUsersProxy) {
    LoopbackRealtimeServer::Options serverOptions;
    serverOptions.tls = true;
    RealtimeHarness proxied(serverOptions);
    servers::LoopbackConnectProxy proxy;
    support::ScopedEnvironment environment;
    environment.set("https_proxy", proxy.url());
    // Clearing the other proxy variables leaves https_proxy alone to decide the route.
    environment.set("http_proxy", "");
    environment.set("no_proxy", "");
    const std::string target = "proxied.test:" + std::to_string(proxied.server->port());
    auto options = proxied.options();
    options.endpoint = "wss://" + target;
    Recorder recorder;
    auto client = proxied.client(recorder, options);
    ASSERT_TRUE(proxied.connect(client));
    // The proxy saw one CONNECT, to the name that only it resolves, with the port.
    EXPECT_EQ(proxy.targets(), std::vector<std::string>{target});

    // Without the test authority the certificate behind the tunnel is refused.
    auto strictOptions = options;
    strictOptions.extraCaCertificatesPem.clear();
    Recorder strictRecorder;
    auto strict = proxied.client(strictRecorder, strictOptions);
    strict->connect();
    ASSERT_TRUE(proxied.pump([&] { return strictRecorder.count(State::Disconnected) >= 1; }));
    EXPECT_EQ(strictRecorder.count(State::Connected), 0u);
    // The strict client went through the proxy too; only the certificate check stopped it.
    EXPECT_EQ(proxy.targets().size(), 2u);
}

// One server action, the states expected after the first Connecting and Connected, and the reason
// code on the first of those states.
struct ServerEnd {
    const char* name;
    std::function<void(LoopbackRealtimeServer&)> act;
    std::vector<State> after;
    int reasonCode;
};

std::ostream& operator<<(std::ostream& out, const ServerEnd& end) {
    return out << end.name;
}

class ServerEndTest : public ::testing::TestWithParam<ServerEnd> {};

// What the server says decides between a retry and the end: DISCONNECTED retries (resuming),
// ERROR fails, a refused token fails for good (no means to renew it).
TEST_P(ServerEndTest, ReactsToTheServersWord) {
    LoopbackRealtimeServer::Options serverOptions;
    serverOptions.tokens = {{"good", "*"}};
    RealtimeHarness h(serverOptions);
    Recorder recorder;
    auto client = h.client(recorder, h.options("good"));
    ASSERT_TRUE(h.connect(client));
    GetParam().act(*h.server);
    const auto expected = GetParam().after;
    // Waits for exactly as many changes beyond the first two as the case expects.
    ASSERT_TRUE(h.pump([&] { return recorder.changes.size() == 2 + expected.size(); }))
        << recorder.changes.size();
    const auto states = recorder.states();
    const std::vector<State> after(states.begin() + 2, states.end());
    EXPECT_EQ(after, expected);
    // Both token cases expect 40171, whatever code the server sent (40142 or 40141).
    EXPECT_EQ(recorder.changes[2].reason->code, GetParam().reasonCode);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ServerEndTest,
    ::testing::Values(ServerEnd{"Disconnected",
                                [](auto& s) { s.sendDisconnected(80003, 503, "going away"); },
                                {State::Disconnected, State::Connecting, State::Connected},
                                80003},
                      ServerEnd{"Error",
                                [](auto& s) { s.sendError(50000, 500, "internal"); },
                                {State::Failed},
                                50000},
                      ServerEnd{"DisconnectedTokenExpired",
                                [](auto& s) { s.sendDisconnected(40142, 401, "Token expired"); },
                                {State::Failed},
                                40171},
                      ServerEnd{"ErrorTokenRevoked",
                                [](auto& s) { s.sendError(40141, 401, "revoked"); },
                                {State::Failed},
                                40171}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebSocketRealtimeClientTest, RefusedTokenFailsWithoutRetry) {
    LoopbackRealtimeServer::Options serverOptions;
    serverOptions.tokens = {{"good", "*"}};
    RealtimeHarness h2(serverOptions);
    Recorder recorder;
    auto client = h2.client(recorder, h2.options("bad"));
    client->connect();
    ASSERT_TRUE(h2.pump([&] { return client->connectionState() == State::Failed; }));
    EXPECT_EQ(recorder.changes.back().reason->code, 40171);
    // 600 s of virtual time pass with only the one upgrade request, so no retry was made.
    h2.queue->advance(600s);
    h2.queue->run();
    EXPECT_EQ(h2.server->upgradeQueries().size(), 1u);
}

TEST_F(WebSocketRealtimeClientTest, CloseSaysGoodbyeAndStopsRetrying) {
    Recorder recorder;
    auto client = h.client(recorder);
    ASSERT_TRUE(h.connect(client));
    client->close();
    ASSERT_TRUE(h.pump([&] { return client->connectionState() == State::Closed; }));
    EXPECT_EQ(recorder.states(), (std::vector<State>{State::Connecting, State::Connected,
                                                     State::Closing, State::Closed}));
    EXPECT_EQ(h.server->received(actionClose).size(), 1u);
    // No upgrade request follows the close in 600 s of virtual time.
    h.queue->advance(600s);
    h.queue->run();
    EXPECT_EQ(h.server->upgradeQueries().size(), 1u);
}

// Members present before a late subscriber attaches come in a paged SYNC; get() answers once
// the sync is complete. Events follow for later enters and leaves.
TEST_F(WebSocketRealtimeClientTest, PresenceMembersAfterSyncAndEvents) {
    LoopbackRealtimeServer::Options serverOptions;
    // One member per page makes the two members arrive in two sync pages.
    serverOptions.syncPageSize = 1;
    RealtimeHarness p(serverOptions);
    Recorder ra, rb, rc;
    auto a = p.client(ra);
    auto b = p.client(rb);
    auto c = p.client(rc);
    for (auto* client : {&a, &b, &c}) {
        ASSERT_TRUE(p.connect(*client));
    }
    int entered = 0;
    a->channel("s/pres")->enterClient("alice", {{"id", "1"}, {"role =", "presenter"}},
                                      [&](const auto& error) { entered += error ? 0 : 1; });
    // bob's data is a string that looks like JSON; it must stay a string and go with no encoding.
    b->channel("s/pres")->enterClient("bob", "{\"id\":\"2\"}",
                                      [&](const auto& error) { entered += error ? 0 : 1; });
    ASSERT_TRUE(p.pump([&] { return entered == 2; }));

    auto channel = c->channel("s/pres");
    channel->subscribePresence([&](const PresenceMessage& event) { rc.presence.push_back(event); });
    std::optional<std::vector<PresenceMessage>> members;
    // Answers only once the sync is complete, so members stays empty until the last page has
    // arrived.
    channel->getPresence([&](const auto& list, const auto& error) {
        EXPECT_FALSE(error);
        members = list;
    });
    ASSERT_TRUE(p.pump([&] { return members.has_value(); }));
    ASSERT_EQ(members->size(), 2u);
    std::map<std::string, nlohmann::json> byClient;
    for (const auto& member : *members) {
        EXPECT_EQ(member.action, PresenceAction::Present);
        byClient[member.clientId.value_or("")] = member.data;
    }
    EXPECT_EQ(byClient["alice"], (nlohmann::json{{"id", "1"}, {"role =", "presenter"}}));
    EXPECT_EQ(byClient["bob"], "{\"id\":\"2\"}");
    for (const auto& frame : p.server->received(actionPresence)) {
        const auto& wire = frame["presence"][0];
        // Only alice's map went as JSON text; bob's string went with no encoding.
        EXPECT_EQ(wire.value("encoding", ""), wire["clientId"] == "alice" ? "json" : "");
    }

    // Closing b must bring c a leave event for bob, and a second get without him.
    b->close();
    ASSERT_TRUE(p.pump([&] {
        return !rc.presence.empty() && rc.presence.back().action == PresenceAction::Leave;
    }));
    EXPECT_EQ(rc.presence.back().clientId, "bob");
    members.reset();
    channel->getPresence([&](const auto& list, const auto&) { members = list; });
    ASSERT_TRUE(p.pump([&] { return members.has_value(); }));
    ASSERT_EQ(members->size(), 1u);
    EXPECT_EQ(members->at(0).clientId, "alice");
}

// Tokens never reach the log, whatever happens to the connection.
TEST_F(WebSocketRealtimeClientTest, TokensStayOutOfTheLog) {
    // Captures log output; the previous log and rtc providers are saved so they can be put back
    // after the block.
    const auto log = std::make_shared<fakes::RecordingSystemLog>();
    const auto previousLog = platform::SystemLog::get();
    const auto previousProviders = rtc::Log::providers();
    platform::SystemLog::install(log);
    rtc::Log::setProvider(std::make_shared<rtc::SystemLogProvider>(rtc::LogLevel::Verbose));
    {
        LoopbackRealtimeServer::Options serverOptions;
        serverOptions.tls = true;
        serverOptions.tokens = {{"s3cr3t+tok/en=", "*"}};
        RealtimeHarness tls(serverOptions);
        Recorder good, refused, untrusted;
        auto a = tls.client(good, tls.options("s3cr3t+tok/en="));
        ASSERT_TRUE(tls.connect(a));
        // Covers a resume, a refused token and an untrusted certificate, each of which may log.
        tls.server->dropTransports();
        ASSERT_TRUE(tls.pump([&] { return good.count(State::Connected) == 2; }));
        auto b = tls.client(refused, tls.options("b4dt0k3n"));
        b->connect();
        ASSERT_TRUE(tls.pump([&] { return b->connectionState() == State::Failed; }));
        auto options = tls.options("s3cr3t+tok/en=");
        options.extraCaCertificatesPem.clear();
        auto c = tls.client(untrusted, options);
        c->connect();
        ASSERT_TRUE(tls.pump([&] { return untrusted.count(State::Disconnected) == 1; }));
    }
    rtc::Log::removeProviders();
    for (const auto& provider : previousProviders) {
        rtc::Log::addProvider(provider);
    }
    platform::SystemLog::install(previousLog);
    const auto lines = log->lines();
    // The log must hold lines, or the checks for the tokens would prove nothing.
    EXPECT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
        EXPECT_EQ(line.find("b4dt0k3n"), std::string::npos) << line;
    }
}

TEST_F(WebSocketRealtimeClientTest, ListenersRunOnTheMainQueueOnly) {
    Recorder recorder;
    auto client = h.client(recorder);
    bool onMain = true;
    // A second listener next to the Recorder's, checking each call is on the main thread.
    client->onConnectionStateChange(
        [&](const auto&) { onMain = onMain && h.queue->isMainThread(); });
    ASSERT_TRUE(h.connect(client));
    EXPECT_TRUE(onMain);
}

TEST_F(WebSocketRealtimeClientTest, MalformedEndpointSettingFails) {
    Recorder recorder;
    auto options = h.options();
    // A query in the endpoint setting is refused, so connect ends in Failed.
    options.endpoint = "ws://127.0.0.1:1/?accessToken=x";
    auto client = h.client(recorder, options);
    client->connect();
    ASSERT_TRUE(h.pump([&] { return client->connectionState() == State::Failed; }));
}

}  // namespace
}  // namespace marv::realtime
