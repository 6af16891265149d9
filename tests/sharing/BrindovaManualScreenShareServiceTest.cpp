/*
 * Tests the manual screen-share service by surrounding it with fakes and checking what it
 * publishes, which peer connections it makes or closes, and what it reports. The fixture installs
 * a fake main queue, window server, peer connection factory, HTTP client and realtime client
 * factory, then sets a presenter login. It attaches itself through the ServiceEvents base, whose
 * counters and lists (connects, clientConnects, disconnects, messages, texts) record the service's
 * events. Tests call connect, then push realtime states, presence events and published peer
 * messages through the fake channels, and set states on fake connections and data channels.
 * Table-driven tests reset counters, or run disconnect, cleanup, setSessionId and attach, between
 * cases so each starts a fresh session.
 */
#include "sharing/BrindovaManualScreenShareService.h"

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/AuthService.h"
#include "backend/Environment.h"
#include "fakes/FakePeerConnection.h"
#include "fakes/FakeRealtimeClient.h"
#include "fakes/FakeWindowServer.h"
#include "fakes/ManualMainQueue.h"
#include "fakes/RecordingSystemLog.h"
#include "fakes/ScriptedHttpClient.h"
#include "net/HttpClient.h"
#include "rtc/DataStream.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"
#include "rtc/PeerConnectionFactory.h"
#include "rtc/SessionDescription.h"
#include "rtc/SystemLogProvider.h"
#include "rtc/VideoStream.h"
#include "sharing/AblyClient.h"
#include "sharing/BindUser.h"
#include "sharing/LocalScreenMedia.h"
#include "sharing/ScreenShareMessage.h"
#include "sharing/ServiceEvents.h"
#include "sharing/SharingTexts.h"

namespace marv::sharing {
namespace {

using nlohmann::json;
using realtime::PresenceAction;
using rtc::ConnectionState;
using State = rtc::Promise::State;
using Service = BrindovaManualScreenShareService;

// Session channel name. The presence channel is this name plus the wrapper's presence suffix,
// which the first test expects to be "/pres".
constexpr const char* kSession = "t1/m9/screenshare";
constexpr const char* kPresence = "t1/m9/screenshare/pres";
// Client identifier of the remote viewer. It travels as the presence record's mhistory and as
// clientId or toClientId in peer messages.
constexpr const char* kPeer = "PEER-CLIENT";
// A remote-control message in JSON. Tests compare what the service reports against
// ScreenShareMessage::fromJson of this text.
constexpr const char* kClick =
    R"({"action":"left-click","posX":0.5,"posY":0.25,"key":0,"orginX":0,"orginY":1,"hasControl":true})";

// Builds a peer message as a viewer would send it, with role fixed to "viewer". Every other field
// is optional so tests can leave any one out; `to` is the address the service compares with its
// own client identifier.
PeerMessage peerMessage(std::optional<std::string> tag, std::optional<std::string> from,
                        std::optional<std::string> data, std::optional<std::string> to) {
    PeerMessage message;
    message.tag = std::move(tag);
    message.clientId = std::move(from);
    message.data = std::move(data);
    message.toClientId = std::move(to);
    message.role = "viewer";
    return message;
}

// The tie-breaker decides which side's offer survives when both sides offer at once. Passing
// nullopt gives an offer without one. The SDP body is only a minimal placeholder string.
std::string offerJson(std::optional<std::string> tieBreaker) {
    return rtc::SessionDescription(rtc::SessionDescription::Type::Offer, "v=0\r\n",
                                   std::move(tieBreaker))
        .toJson();
}

// The fixture receives the service's events through the protected ServiceEvents base, so its
// counters are shared by every test.
class BrindovaManualScreenShareServiceTest : public testing::Test, protected ServiceEvents {
protected:
    // Every fake is installed before the service is touched, because connect and initIceServers
    // use them. The payload's user id, name, role, access token and meeting id reappear in the
    // presence record the service enters and in the token request URL.
    void SetUp() override {
        platform::MainQueue::install(mainQueue);
        windowServer->setScreenImage(fakes::FakeWindowServer::solidImage(64, 36, 0xFF336699));
        platform::WindowServer::install(windowServer);
        rtc::PeerConnectionFactory::install(peerConnections);
        // The responder reads holdTokens and tokenFails when each request arrives, not when it is
        // installed, so a test can flip them before calling connect. Returning nullopt leaves the
        // request pending until the test calls http->answer.
        http->setResponder([this](const net::HttpRequest&) -> std::optional<net::HttpResponse> {
            if (holdTokens) {
                return std::nullopt;
            }
            if (tokenFails) {
                return fakes::ScriptedHttpClient::transportError();
            }
            return fakes::ScriptedHttpClient::ok(R"({"Token":"rt","UserId":"u1","TenantId":"t1"})");
        });
        net::HttpClient::install(http);
        AblyClient::installClientFactory(realtimeClients);

        auto payload = std::make_shared<backend::AuthPayload>();
        payload->userid = "u1";
        payload->username = "Ann";
        payload->role = "presenter";
        payload->access_token = "access";
        payload->meetingId = "m9";
        backend::AuthService::setCurrentPayload(payload);

        // The session id must be set before attach and initIceServers. Each peer connection later
        // carries the two ICE servers this call sets up.
        service->setSessionId(kSession);
        attach(*service);
        service->initIceServers();
    }

    // The service drops a replaced wrapper without closing it, and the design keeps a dropped,
    // open wrapper alive with its connection (its client's listeners hold it until close()):
    // every wrapper the test made is closed here, so that each goes with the test.
    void TearDown() override {
        // lock() fails for wrappers that are already gone, so only the ones still alive are
        // closed.
        for (const auto& made : wrappers) {
            if (auto wrapper = made.lock()) {
                wrapper->close();
            }
        }
        // Runs whatever close queued on the main queue while the fakes are still installed.
        mainQueue->run();
        AblyClient::installClientFactory(nullptr);
        backend::AuthService::setCurrentPayload(nullptr);
    }

    // service->connect(), noting the wrapper it makes for TearDown (weakly: a test may check
    // when the service lets go of it).
    rtc::PromisePtr connect() {
        // client() is the wrapper this connect made. On a rejected connect (no login payload) it
        // may be the previous one or null; a duplicate weak entry only means a second close at
        // TearDown.
        auto promise = service->connect();
        if (auto wrapper = service->client()) {
            wrappers.push_back(wrapper);
        }
        return promise;
    }

    // connect, then the realtime connection reaches connected.
    std::shared_ptr<fakes::FakeRealtimeClient> connectAndSubscribe() {
        // connect resolves without waiting for the token. The fake client is then moved through
        // Connecting to Connected, after which the service subscribes and counts one connect.
        EXPECT_EQ(connect()->state(), State::Resolved);
        auto client = realtimeClients->lastClient();
        client->setState(realtime::ConnectionState::Connecting);
        client->setState(realtime::ConnectionState::Connected);
        return client;
    }

    // existingChannel returns null when the service has not opened that channel, so callers assert
    // on it before use.
    std::shared_ptr<fakes::FakeRealtimeChannel> sessionChannel() {
        return realtimeClients->lastClient()->existingChannel(kSession);
    }
    std::shared_ptr<fakes::FakeRealtimeChannel> presenceChannel() {
        return realtimeClients->lastClient()->existingChannel(kPresence);
    }

    // Messages are wrapped under the name "publish", the same name that sent() expects on the way
    // out, with the peer message as a dictionary.
    void deliver(const PeerMessage& message) {
        realtime::Message realtimeMessage;
        realtimeMessage.name = "publish";
        realtimeMessage.data = message.toDictionary();
        sessionChannel()->deliver(realtimeMessage);
    }

    // The member's user id goes in `id`, and its client identifier in `mhistory`. Messages from
    // that member must use this identifier as their sender.
    void presence(PresenceAction action, const std::string& id, const std::string& mhistory) {
        BindUser user;
        user.id = id;
        user.name = "Name " + id;
        user.role = "viewer";
        user.mhistory = mhistory;
        realtime::PresenceMessage event;
        event.action = action;
        event.clientId = id;
        event.data = user.toJson();
        presenceChannel()->deliverPresence(event);
    }

    // Returns everything published on the session channel since it was opened, not just new
    // messages, so tests compare sizes or index from the start.
    std::vector<PeerMessage> sent() {
        std::vector<PeerMessage> result;
        for (const auto& published : sessionChannel()->published()) {
            EXPECT_EQ(published.name, "publish");
            result.push_back(PeerMessage::fromDictionary(published.data));
        }
        return result;
    }

    // Returns the newest connection the factory made, or null when none was made.
    std::shared_ptr<fakes::FakePeerConnection> lastConnection() {
        auto made = peerConnections->made();
        return made.empty() ? nullptr : made.back();
    }

    // A peer that joined and got an offering connection from us.
    std::shared_ptr<fakes::FakePeerConnection> joinedPeer() {
        // After this, sent() holds exactly one message, the offer to kPeer.
        connectAndSubscribe();
        presence(PresenceAction::Enter, "u2", kPeer);
        return lastConnection();
    }

    // gtest builds a new fixture object for each test, so each test gets fresh fakes and a fresh
    // service.
    std::shared_ptr<fakes::ManualMainQueue> mainQueue = std::make_shared<fakes::ManualMainQueue>();
    std::shared_ptr<fakes::FakeWindowServer> windowServer =
        std::make_shared<fakes::FakeWindowServer>();
    std::shared_ptr<fakes::FakePeerConnectionFactory> peerConnections =
        std::make_shared<fakes::FakePeerConnectionFactory>();
    std::shared_ptr<fakes::ScriptedHttpClient> http = std::make_shared<fakes::ScriptedHttpClient>();
    std::shared_ptr<fakes::FakeRealtimeClientFactory> realtimeClients =
        std::make_shared<fakes::FakeRealtimeClientFactory>();
    std::shared_ptr<Service> service = std::make_shared<Service>();
    // Weak, so that a test can still see the service release a wrapper; TearDown closes whatever
    // is still alive.
    std::vector<std::weak_ptr<AblyClient>> wrappers;
    // When set, the responder answers the token request with a transport error.
    bool tokenFails = false;
    // Token requests wait until the test answers them.
    bool holdTokens = false;
};

// The pattern accepts only a version-4 UUID in upper case: version digit 4 and variant 8, 9, A or
// B.
TEST_F(BrindovaManualScreenShareServiceTest, ConnectResolvesAtOnceWithANewUpperCaseClientId) {
    const std::regex uuid("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    // Runs connect twice within one test, first with a token and then with a failing request. Each
    // run must yield an identifier different from the run before.
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "token request fails" : "token arrives");
        tokenFails = fails;
        // The identifier and request count from before this connect, so the checks below measure
        // only this connect.
        const auto before = service->clientId();
        const auto requests = http->requests().size();
        auto promise = connect();
        EXPECT_EQ(promise->state(), State::Resolved);
        ASSERT_TRUE(service->clientId());
        EXPECT_TRUE(std::regex_match(*service->clientId(), uuid)) << *service->clientId();
        EXPECT_NE(service->clientId(), before);
        // The wrapper asks for the meeting's realtime token with the session's access token.
        ASSERT_EQ(http->requests().size(), requests + 1);
        EXPECT_NE(http->requests().back().url.find("meetingId=m9"), std::string::npos);
        EXPECT_EQ(service->client()->token(), "access");
        EXPECT_EQ(service->client()->presenceStr(), "/pres");
        // With no token, the wrapper never builds its realtime client.
        EXPECT_EQ(service->client()->client() == nullptr, fails);
    }
    // A failed token request reports nothing further.
    EXPECT_EQ(connects + clientConnects + disconnects, 0);

    // Without a login payload, connect rejects at once with the no-payload text.
    backend::AuthService::setCurrentPayload(nullptr);
    auto rejected = connect();
    ASSERT_EQ(rejected->state(), State::Rejected);
    EXPECT_EQ(rtc::Exception::describe(rejected->error()), sharing::texts::kNoSessionPayload);
}

TEST_F(BrindovaManualScreenShareServiceTest, ConnectedSubscribesAndAnnouncesTheSameIdAfterALoss) {
    auto client = connectAndSubscribe();
    EXPECT_EQ(connects, 1);
    ASSERT_NE(sessionChannel(), nullptr);
    // One listener on each channel; the reconnection below must not add a second.
    EXPECT_EQ(sessionChannel()->messageListenerCount(), 1u);
    EXPECT_EQ(presenceChannel()->presenceListenerCount(), 1u);

    // A loss and return of the realtime connection. The service reports connects again, and the
    // counter goes from 1 to 2.
    client->setState(realtime::ConnectionState::Disconnected);
    client->setState(realtime::ConnectionState::Connecting);
    client->setState(realtime::ConnectionState::Connected);
    EXPECT_EQ(connects, 2);
    // Still one listener: a message after the reconnection is handled once.
    EXPECT_EQ(sessionChannel()->messageListenerCount(), 1u);
    deliver(peerMessage("screen", kPeer, kClick, std::nullopt));
    EXPECT_EQ(messages.size(), 1u);

    // Our record enters on another member's event: member "u1" with our client identifier.
    presence(PresenceAction::Present, "u3", "OTHER");
    // entered() lists the presence records the service entered on the presence channel. The
    // identifier in mhistory is what viewers must use to address this presenter.
    auto entered = presenceChannel()->entered();
    ASSERT_EQ(entered.size(), 1u);
    EXPECT_EQ(entered[0].clientId, "u1");
    EXPECT_EQ(entered[0].data, json({{"id", "u1"},
                                     {"name", "Ann"},
                                     {"role =", "presenter"},
                                     {"mhistory", *service->clientId()}}));
    // Present members get no offer.
    EXPECT_TRUE(peerConnections->made().empty());
}

TEST_F(BrindovaManualScreenShareServiceTest, AnArrivingMemberGetsAnOfferWithVideoAndData) {
    auto connection = joinedPeer();
    ASSERT_NE(connection, nullptr);
    // Video comes first and data second; other tests rely on streams()[1] being the data stream.
    const auto& streams = connection->streams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]->kind(), rtc::Stream::Kind::Video);
    EXPECT_EQ(streams[1]->kind(), rtc::Stream::Kind::Data);
    auto data = std::dynamic_pointer_cast<rtc::DataStream>(streams[1]);
    EXPECT_EQ(data->channel()->label(), "screen-share-data");
    // The connection carries our client identifier as its external id.
    EXPECT_EQ(connection->externalId(), *service->clientId());
    EXPECT_EQ(connection->iceServers().size(), 2u);
    EXPECT_EQ(service->connectionsSnapshot().size(), 1u);

    auto messages = sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].tag, "offer");
    EXPECT_EQ(messages[0].clientId, service->clientId());
    EXPECT_EQ(messages[0].toClientId, kPeer);
    EXPECT_EQ(messages[0].role, "presenter");
    auto offer = rtc::SessionDescription::fromJson(*messages[0].data);
    ASSERT_TRUE(offer);
    EXPECT_TRUE(offer->isOffer());
    // The published offer is the connection's own local description, tie-breaker included, so the
    // viewer can settle crossing offers.
    EXPECT_EQ(offer->tieBreaker(), connection->tieBreaker());
    EXPECT_EQ(*messages[0].data, connection->localDescription()->toJson());

    // Each local ICE candidate is published to the same peer as a "candidate" message in presenter
    // role.
    connection->raiseLocalCandidate(
        rtc::Candidate("candidate:1 1 UDP 1 127.0.0.1 5000 typ host", 0));
    messages = sent();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].tag, "candidate");
    EXPECT_EQ(messages[1].toClientId, kPeer);
    EXPECT_EQ(messages[1].role, "presenter");
    EXPECT_TRUE(rtc::Candidate::fromJson(*messages[1].data));

    // The offer list pairs the peer's client identifier with its connection; answers and
    // candidates from that peer are routed through it.
    auto entries = service->peerOfferConnections();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].ClientId, kPeer);
    EXPECT_EQ(entries[0].Connection, connection);

    // Another session of our own user gets no offer.
    presence(PresenceAction::Enter, "u1", "OTHER-SESSION");
    EXPECT_EQ(peerConnections->made().size(), 1u);
}

TEST_F(BrindovaManualScreenShareServiceTest, OnlyMessagesAddressedHereAreHandled) {
    struct Case {
        const char* name;
        std::optional<std::string> to;
        bool handled;
    };
    auto connection = joinedPeer();
    const std::string own = *service->clientId();
    // Only an exact, case-sensitive match of toClientId counts. In the lower-case case the first
    // character is replaced by 'x', which never appears in an upper-case identifier. The matching
    // case comes last, so the earlier answers must leave the remote description unset.
    const Case cases[] = {
        {"other identifier", std::string("SOMEONE-ELSE"), false},
        {"no identifier", std::nullopt, false},
        {"empty identifier", std::string(), false},
        {"lower-case own", std::string("x") + own.substr(1), false},
        {"own identifier", own, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's answer carries its own SDP text, so remoteDescription's sdp shows which
        // answer, if any, was applied.
        deliver(peerMessage("answer", kPeer,
                            rtc::SessionDescription(rtc::SessionDescription::Type::Answer,
                                                    std::string("v=0 ") + c.name, "t")
                                .toJson(),
                            c.to));
        auto remote = connection->remoteDescription();
        EXPECT_EQ(remote && remote->sdp() == std::string("v=0 ") + c.name, c.handled);
    }
}

TEST_F(BrindovaManualScreenShareServiceTest, ScreenMessagesReachTheSlotWhateverTheirAddress) {
    connectAndSubscribe();
    const std::optional<std::string> addresses[] = {std::nullopt, std::string("ELSEWHERE"),
                                                    service->clientId()};
    // Screen messages are handed on whether they are unaddressed, addressed elsewhere or addressed
    // here.
    for (const auto& to : addresses) {
        deliver(peerMessage("screen", "V", kClick, to));
    }
    // Unreadable text still arrives, at the message's defaults; no data: nothing to hand on.
    deliver(peerMessage("screen", "V", "not json", std::nullopt));
    deliver(peerMessage("screen", "V", std::nullopt, std::nullopt));
    // Three clicks, plus one default message for "not json". The message without data adds
    // nothing.
    ASSERT_EQ(messages.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        // For screen messages, the text recorded alongside each one is empty.
        EXPECT_EQ(texts[i], "");
        EXPECT_EQ(messages[i], ScreenShareMessage::fromJson(kClick));
        EXPECT_EQ(messages[i].action, "left-click");
    }
    EXPECT_EQ(messages[3], ScreenShareMessage{});

    // With the message handler cleared, screen messages go nowhere.
    service->setOnMessageReceived(nullptr);
    deliver(peerMessage("screen", "V", kClick, std::nullopt));
    EXPECT_EQ(messages.size(), 4u);
}

TEST_F(BrindovaManualScreenShareServiceTest, AnOfferFromANewPeerIsAnsweredToItsSender) {
    connectAndSubscribe();
    // Present before us: it offers when it sees our record arrive.
    presence(PresenceAction::Present, "u2", kPeer);
    // An offer from an admitted peer makes a new connection with both streams, sets the offer as
    // its remote description and publishes an answer back to the sender.
    deliver(peerMessage("offer", kPeer, offerJson("0123"), service->clientId()));
    auto connection = lastConnection();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->streams().size(), 2u);
    EXPECT_EQ(connection->externalId(), *service->clientId());
    ASSERT_TRUE(connection->remoteDescription());
    EXPECT_TRUE(connection->remoteDescription()->isOffer());

    auto messages = sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].tag, "answer");
    EXPECT_EQ(messages[0].clientId, service->clientId());
    EXPECT_EQ(messages[0].toClientId, kPeer);
    EXPECT_EQ(messages[0].role, "presenter");
    auto answer = rtc::SessionDescription::fromJson(*messages[0].data);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->isOffer());
    // The answer carries the answering connection's tie-breaker.
    EXPECT_EQ(answer->tieBreaker(), connection->tieBreaker());

    connection->raiseLocalCandidate(
        rtc::Candidate("candidate:1 1 UDP 1 127.0.0.1 5000 typ host", 0));
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[1].toClientId, kPeer);

    // Candidates from that peer reach the connection.
    deliver(peerMessage("candidate", kPeer,
                        rtc::Candidate("candidate:2 1 UDP 2 127.0.0.1 6000 typ host", 0).toJson(),
                        service->clientId()));
    EXPECT_EQ(connection->remoteCandidates().size(), 1u);
}

TEST_F(BrindovaManualScreenShareServiceTest, CrossingOffersKeepTheSmallerTieBreaker) {
    struct Case {
        const char* name;
        std::string ownTieBreaker;
        std::optional<std::string> remoteTieBreaker;
        bool answered;
    };
    // Tie-breakers compare as plain bytes, and the side holding the greater one gives way.
    // Example: own "ab" against remote "a": "a" is a prefix and sorts first, so ours is greater
    // and we answer. Example: own "a" against "B": 'B' (0x42) sorts before 'a' (0x61), so we
    // answer. A missing remote or empty own tie-breaker keeps our offer.
    const Case cases[] = {
        {"own greater", "b", std::string("a"), true},
        {"own greater by length", "ab", std::string("a"), true},
        {"own smaller", "a", std::string("b"), false},
        {"equal", "a", std::string("a"), false},
        // Plain byte order: upper case sorts before lower case.
        {"case matters", "a", std::string("B"), true},
        {"remote without tie-breaker", "a", std::nullopt, false},
        {"own without tie-breaker", "", std::string("a"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case calls joinedPeer again, making a fresh connect and offering connection.
        auto offering = joinedPeer();
        // Setting the tie-breaker after the offer went out changes only what the service compares
        // against.
        offering->setTieBreaker(c.ownTieBreaker);
        deliver(peerMessage("offer", kPeer, offerJson(c.remoteTieBreaker), service->clientId()));
        auto entries = service->peerOfferConnections();
        // When answered, the offer list gains a second entry for the same peer. The later entry is
        // the one that receives the peer's candidates.
        ASSERT_EQ(entries.size(), c.answered ? 2u : 1u);
        EXPECT_EQ(offering->closed(), c.answered);
        // The exchange goes on in the answering connection: the closed offer is not the end of
        // the session, and it leaves the live connections.
        EXPECT_EQ(disconnects, 0);
        const auto live = service->connectionsSnapshot();
        EXPECT_EQ(std::count(live.begin(), live.end(), offering), c.answered ? 0 : 1);
        if (c.answered) {
            // Later answers and candidates from the peer go to the newer connection.
            auto answering = lastConnection();
            EXPECT_EQ(entries[1].Connection, answering);
            EXPECT_EQ(entries[1].ClientId, kPeer);
            EXPECT_EQ(sent().back().tag, "answer");
            deliver(peerMessage(
                "candidate", kPeer,
                rtc::Candidate("candidate:2 1 UDP 2 127.0.0.1 6000 typ host", 0).toJson(),
                service->clientId()));
            EXPECT_EQ(answering->remoteCandidates().size(), 1u);
            EXPECT_TRUE(offering->remoteCandidates().empty());
        }
        // Clears the connections and the disconnect count so the next case starts empty.
        service->closeConnections();
        disconnects = 0;
    }
}

TEST_F(BrindovaManualScreenShareServiceTest, UnusableSignallingIsDroppedWithoutEffect) {
    auto connection = joinedPeer();
    const auto own = service->clientId();
    const auto sentBefore = sent().size();
    // Each message fails one check: no tag or an unknown or wrong-case tag, no sender, missing,
    // null, empty or non-object data, an answer or candidate from a sender with no connection, or
    // candidate text that is not JSON. Each case is addressed here, so only the fault stops it.
    const PeerMessage cases[] = {
        peerMessage(std::nullopt, kPeer, offerJson("0"), own),
        peerMessage("OFFER", kPeer, offerJson("0"), own),
        peerMessage("bye", kPeer, "{}", own),
        peerMessage("offer", std::nullopt, offerJson("0"), own),
        peerMessage("offer", kPeer, std::nullopt, own),
        peerMessage("offer", kPeer, "null", own),
        peerMessage("offer", kPeer, "", own),
        peerMessage("offer", kPeer, "[1,2]", own),
        peerMessage("answer", "UNKNOWN", offerJson("0"), own),
        peerMessage("answer", kPeer, std::nullopt, own),
        peerMessage("answer", kPeer, "null", own),
        peerMessage("candidate", "UNKNOWN",
                    rtc::Candidate("candidate:1 1 UDP 1 127.0.0.1 5000 typ host", 0).toJson(), own),
        peerMessage("candidate", kPeer, "not json", own),
        peerMessage("candidate", kPeer, std::nullopt, own),
    };
    for (const PeerMessage& message : cases) {
        deliver(message);
    }
    // Data that is no map never becomes a message.
    realtime::Message odd;
    // A realtime message whose data is a string, not a dictionary, with no name set.
    odd.data = "text";
    sessionChannel()->deliver(odd);

    // No new connection, no change to the existing one, nothing published and nothing reported.
    EXPECT_EQ(peerConnections->made().size(), 1u);
    EXPECT_EQ(service->peerOfferConnections().size(), 1u);
    EXPECT_FALSE(connection->closed());
    EXPECT_FALSE(connection->remoteDescription());
    EXPECT_TRUE(connection->remoteCandidates().empty());
    EXPECT_EQ(sent().size(), sentBefore);
    EXPECT_TRUE(messages.empty());
}

TEST_F(BrindovaManualScreenShareServiceTest, AnyMemberLeavingEndsEverything) {
    auto client = connectAndSubscribe();
    presence(PresenceAction::Enter, "u2", "P2");
    presence(PresenceAction::Enter, "u3", "P3");
    auto made = peerConnections->made();
    ASSERT_EQ(made.size(), 2u);

    // "u4" never appeared in presence, yet its Leave still closes every connection. The service
    // reports one disconnect per connection, empties both lists and closes the realtime client
    // once.
    presence(PresenceAction::Leave, "u4", "SOMEONE");
    for (const auto& connection : made) {
        EXPECT_TRUE(connection->closed());
    }
    EXPECT_EQ(disconnects, 2);
    EXPECT_TRUE(service->connectionsSnapshot().empty());
    EXPECT_TRUE(service->peerOfferConnections().empty());
    EXPECT_EQ(client->closeCalls(), 1);
    // The wrapper stays; the next session's connect replaces it.
    EXPECT_NE(service->client(), nullptr);
}

TEST_F(BrindovaManualScreenShareServiceTest, ConnectionStatesReportOnceEach) {
    struct Case {
        const char* name;
        std::vector<ConnectionState> states;
        int clientConnects;
        int disconnects;
        bool stillListed;
    };
    // Only Connecting followed by Connected reports a client connect. Failing or Closing reports a
    // disconnect and removes the connection, and the final state that follows adds nothing. Closed
    // or Failed on its own, with no transitional state before it, reports nothing and leaves the
    // connection listed.
    const Case cases[] = {
        {"connected", {ConnectionState::Connecting, ConnectionState::Connected}, 1, 0, true},
        {"failing then failed", {ConnectionState::Failing, ConnectionState::Failed}, 0, 1, false},
        {"closing then closed", {ConnectionState::Closing, ConnectionState::Closed}, 0, 1, false},
        {"closed alone", {ConnectionState::Closed}, 0, 0, true},
        {"failed alone", {ConnectionState::Failed}, 0, 0, true},
    };
    connectAndSubscribe();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clientConnects = 0;
        disconnects = 0;
        // A new member for each case, so each case drives a fresh connection. The counters are
        // reset just above.
        presence(PresenceAction::Enter, std::string("u-") + c.name, c.name);
        auto connection = lastConnection();
        for (ConnectionState state : c.states) {
            connection->setState(state);
        }
        EXPECT_EQ(clientConnects, c.clientConnects);
        EXPECT_EQ(disconnects, c.disconnects);
        auto live = service->connectionsSnapshot();
        EXPECT_EQ(std::find(live.begin(), live.end(), connection) != live.end(), c.stillListed);
    }
}

TEST_F(BrindovaManualScreenShareServiceTest, DataChannelTextIsRemoteControlAndStatesKeepTheList) {
    auto connection = joinedPeer();
    auto channel = std::dynamic_pointer_cast<rtc::DataStream>(connection->streams()[1])->channel();
    channel->setState(rtc::DataChannelState::Connecting);
    // A channel is listed only once it is Connected, and Closing removes it.
    EXPECT_TRUE(service->channelsSnapshot().empty());
    channel->setState(rtc::DataChannelState::Connected);
    EXPECT_EQ(service->channelsSnapshot().size(), 1u);

    // Text, binary-only and unreadable messages in that order. Together the last two add a single
    // default message, so one of the three produces nothing.
    channel->deliver(rtc::DataChannelMessage{kClick, {}});
    channel->deliver(rtc::DataChannelMessage{std::nullopt, {1, 2, 3}});
    channel->deliver(rtc::DataChannelMessage{std::string("{oops"), {}});
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].action, "left-click");
    EXPECT_EQ(messages[1], ScreenShareMessage{});
    EXPECT_EQ(texts, (std::vector<std::string>{"", ""}));

    channel->setState(rtc::DataChannelState::Closing);
    EXPECT_TRUE(service->channelsSnapshot().empty());
}

// A close the service asked for settles later, on the transport's thread, and cleanup leaves the
// connections open: either way an ended session's connection may report after the next connect,
// and none of it may reach the new session.
TEST_F(BrindovaManualScreenShareServiceTest, AnEndedSessionsConnectionNeverReachesTheNextOne) {
    // The data channel is the connection's second stream.
    auto channelOf = [](const fakes::FakePeerConnection& connection) {
        return std::dynamic_pointer_cast<rtc::DataStream>(connection.streams()[1])->channel();
    };
    const rtc::Candidate candidate("candidate:1 1 UDP 1 127.0.0.1 5000 typ host", 0);
    for (bool byCleanup : {false, true}) {
        SCOPED_TRACE(byCleanup ? "cleanup, then connect" : "disconnect, then connect");
        auto old = joinedPeer();
        auto oldChannel = channelOf(*old);
        oldChannel->setState(rtc::DataChannelState::Connected);
        // The fake's close will not finish until settleClose below, imitating a close that
        // completes later.
        old->holdClose();
        // Cleanup leaves the old connection open, so the session id and handlers must be set
        // again. Disconnect closes it at once.
        if (byCleanup) {
            service->cleanup();
            service->setSessionId(kSession);
            attach(*service);
        } else {
            service->disconnect();
            EXPECT_TRUE(old->closed());
        }

        connectAndSubscribe();
        presence(PresenceAction::Enter, "u3", "P3");
        auto current = lastConnection();
        auto currentChannel = channelOf(*current);
        currentChannel->setState(rtc::DataChannelState::Connected);
        const auto sentBefore = sent().size();
        disconnects = 0;

        // Everything the old connection could still do after the new session starts: a message,
        // channel state changes, a local candidate, a connected state and the late close. None of
        // it may count.
        oldChannel->deliver(rtc::DataChannelMessage{kClick, {}});
        oldChannel->setState(rtc::DataChannelState::Connecting);
        oldChannel->setState(rtc::DataChannelState::Connected);
        old->raiseLocalCandidate(candidate);
        old->setState(ConnectionState::Connected);
        old->settleClose();
        EXPECT_EQ(disconnects, 0);
        EXPECT_EQ(clientConnects, 0);
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(sent().size(), sentBefore);
        const auto channels = service->channelsSnapshot();
        const auto connections = service->connectionsSnapshot();
        EXPECT_TRUE(channels.size() == 1 && channels[0] == currentChannel) << channels.size();
        EXPECT_TRUE(connections.size() == 1 && connections[0] == current) << connections.size();

        // The new session's own connection still reports.
        currentChannel->deliver(rtc::DataChannelMessage{kClick, {}});
        current->raiseLocalCandidate(candidate);
        current->setState(ConnectionState::Failing);
        EXPECT_EQ(messages.size(), 1u);
        EXPECT_EQ(sent().size(), sentBefore + 1);
        EXPECT_EQ(disconnects, 1);

        // Ends this session and restores the fixture's handlers for the next iteration.
        service->disconnect();
        service->cleanup();
        service->setSessionId(kSession);
        attach(*service);
        disconnects = 0;
        messages.clear();
    }
}

// The realtime side of an ended session never reaches the next one: a token that arrives after
// disconnect opens no connection, and a replaced wrapper, which keeps its connection, reports
// neither its messages nor its states into the new session.
TEST_F(BrindovaManualScreenShareServiceTest, AnEndedSessionsRealtimeEventsNeverReachTheNextOne) {
    // The token request stays pending, so disconnect happens before any token arrives.
    holdTokens = true;
    connect();
    service->disconnect();
    ASSERT_TRUE(http->answer(
        fakes::ScriptedHttpClient::ok(R"({"Token":"rt","UserId":"u1","TenantId":"t1"})")));
    // The late token is handled on the main queue, and no realtime client may be built from it.
    mainQueue->run();
    EXPECT_TRUE(realtimeClients->clients().empty());
    EXPECT_EQ(connects, 0);

    holdTokens = false;
    auto first = connectAndSubscribe();
    auto firstSession = first->existingChannel(kSession);
    ASSERT_NE(firstSession, nullptr);
    // A second connect without disconnect replaces the first wrapper. The first client stays
    // alive, and the session channel now refers to the second client.
    auto second = connectAndSubscribe();
    ASSERT_NE(first, second);
    EXPECT_EQ(connects, 2);

    realtime::Message click;
    click.name = "publish";
    click.data = peerMessage("screen", "V", kClick, std::nullopt).toDictionary();
    // A message and a reconnection on the first client must change neither the message count nor
    // connects.
    firstSession->deliver(click);
    first->setState(realtime::ConnectionState::Disconnected);
    first->setState(realtime::ConnectionState::Connected);
    EXPECT_EQ(messageCount(), 0u);
    EXPECT_EQ(connects, 2);

    // The same message on the current client is handled.
    sessionChannel()->deliver(click);
    EXPECT_EQ(messageCount(), 1u);
}

// cleanup lets go of the wrapper (and with it the realtime client, whose transport thread is
// joined then) only after releasing the service's lock: whatever that thread still needs of the
// service gets it.
TEST_F(BrindovaManualScreenShareServiceTest, CleanupDropsTheRealtimeClientOutsideTheLock) {
    auto client = connectAndSubscribe();
    service->disconnect();
    mainQueue->run();
    // The factory drops its references, and client.reset() below drops the test's, so the realtime
    // client is destroyed when cleanup releases the wrapper.
    realtimeClients->forget();
    std::thread prober;
    bool destroyed = false;
    bool serviceAnswered = false;
    // While the client is being destroyed, a second thread calls service->client(), which needs
    // the service. If cleanup still held its lock, that thread would block and the five-second
    // wait would end with serviceAnswered false.
    client->setOnDestroyed([&] {
        destroyed = true;
        std::promise<void> answered;
        auto answer = answered.get_future();
        prober = std::thread([this, answered = std::move(answered)]() mutable {
            service->client();
            answered.set_value();
        });
        serviceAnswered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    client.reset();
    service->cleanup();
    if (prober.joinable()) {
        prober.join();
    }
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(serviceAnswered);
}

TEST_F(BrindovaManualScreenShareServiceTest, CleanupWithoutDisconnectClosesNothing) {
    auto client = connectAndSubscribe();
    presence(PresenceAction::Enter, "u2", kPeer);
    auto connection = lastConnection();
    // Handlers saved before cleanup, so the test can compare which ones survive.
    auto onConnect = service->onConnect();
    auto onClientConnected = service->onClientConnected();
    const auto id = service->clientId();

    service->cleanup();
    // Cleanup closes neither the connection nor the realtime client. It drops the wrapper and the
    // offer list, keeps the connection listed, and keeps the connect handlers and client
    // identifier. It clears the message and disconnect handlers and the session id.
    EXPECT_FALSE(connection->closed());
    EXPECT_EQ(client->closeCalls(), 0);
    EXPECT_EQ(service->client(), nullptr);
    EXPECT_TRUE(service->peerOfferConnections().empty());
    EXPECT_EQ(service->connectionsSnapshot().size(), 1u);
    EXPECT_EQ(service->onConnect(), onConnect);
    EXPECT_EQ(service->onClientConnected(), onClientConnected);
    EXPECT_FALSE(service->onMessageReceived());
    EXPECT_FALSE(service->onDisconnect());
    EXPECT_EQ(service->sessionId(), "");
    EXPECT_EQ(service->clientId(), id);
}

TEST_F(BrindovaManualScreenShareServiceTest, EndingWhatNeverStartedSucceeds) {
    // Stopping, closing, disconnecting and cleaning up before anything started all succeed and
    // report nothing.
    EXPECT_EQ(service->stopLocalMedia()->state(), State::Resolved);
    service->closeConnections();
    EXPECT_EQ(service->disconnect()->state(), State::Resolved);
    service->cleanup();
    EXPECT_EQ(disconnects, 0);
}

// The service's local media is the one its peer connections send (the start, replace and stop
// steps themselves: LocalMediaHolderTest).
TEST_F(BrindovaManualScreenShareServiceTest, ConnectionsSendTheStartedMediaUntilItStops) {
    // Starting resolves only once the main queue has run, and the result holds the
    // LocalScreenMedia.
    auto started = service->startLocalMedia(0, false, 1.0, 1.0);
    mainQueue->run();
    ASSERT_EQ(started->state(), State::Resolved);
    auto media = std::any_cast<std::shared_ptr<LocalScreenMedia>>(started->result());

    connectAndSubscribe();
    presence(PresenceAction::Enter, "u2", kPeer);
    // Connections made afterwards send this media on their video stream.
    auto video = std::dynamic_pointer_cast<rtc::VideoStream>(lastConnection()->streams()[0]);
    EXPECT_EQ(video->localMedia(), media);

    auto stopped = service->stopLocalMedia();
    // Stopping may take several main-queue rounds. The loop ends once the promise settles or run
    // reports that no work ran.
    while (stopped->state() == State::Pending && mainQueue->run() > 0) {
    }
    EXPECT_EQ(stopped->state(), State::Resolved);
    EXPECT_EQ(media->state(), rtc::LocalMedia::State::Destroyed);
}

// Control belongs to the session in which a viewer turned it off: the next connect hands it back.
TEST_F(BrindovaManualScreenShareServiceTest, EachConnectStartsWithControlOn) {
    connectAndSubscribe();
    // Control is turned off in the first session and survives cleanup, but the next connect turns
    // it back on.
    service->setHasControl(false);
    service->disconnect();
    service->cleanup();
    EXPECT_FALSE(service->hasControl()) << "cleanup leaves control as it was";
    service->setSessionId(kSession);
    connectAndSubscribe();
    EXPECT_TRUE(service->hasControl());
}

// A connection that an offer closes reports its end, unless it is our own offer still waiting
// for its answer (the crossing-offer case): a member cannot take over a live viewer's connection
// by sending an offer in the viewer's name with a tie-breaker that always wins.
TEST_F(BrindovaManualScreenShareServiceTest, AnOfferClosingALiveConnectionEndsTheSessionVisibly) {
    struct Case {
        const char* name;
        bool answered;
        std::optional<ConnectionState> state;
        bool reported;
    };
    // The forged offer always closes the viewer's connection. A disconnect is reported only once
    // an answer was applied or the connection reached Connected.
    const Case cases[] = {
        {"own offer still unanswered", false, std::nullopt, false},
        {"own offer connecting, unanswered", false, ConnectionState::Connecting, false},
        {"own offer answered", true, std::nullopt, true},
        {"answered and connected", true, ConnectionState::Connected, true},
        {"connected without an answer seen", false, ConnectionState::Connected, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto viewer = joinedPeer();
        if (c.answered) {
            // The answer's tie-breaker is arbitrary here; only its being applied matters.
            deliver(peerMessage(
                "answer", kPeer,
                rtc::SessionDescription(rtc::SessionDescription::Type::Answer, "v=0\r\n", "ffff")
                    .toJson(),
                service->clientId()));
            ASSERT_TRUE(viewer->remoteDescription());
        }
        if (c.state) {
            // Connected is reached through Connecting, as in the other tests. The connecting case
            // sets Connecting alone.
            if (*c.state == ConnectionState::Connected) {
                viewer->setState(ConnectionState::Connecting);
            }
            viewer->setState(*c.state);
        }
        // The forged offer names the viewer and carries an empty tie-breaker, smaller than any.
        deliver(peerMessage("offer", kPeer, offerJson(""), service->clientId()));
        EXPECT_TRUE(viewer->closed());
        EXPECT_EQ(disconnects, c.reported ? 1 : 0);
        const auto live = service->connectionsSnapshot();
        EXPECT_EQ(std::count(live.begin(), live.end(), viewer), 0);
        // Ends the session and attaches the handlers again so the next case starts clean.
        service->disconnect();
        service->cleanup();
        service->setSessionId(kSession);
        attach(*service);
        disconnects = 0;
    }
}

// Offers, answers and candidates count only from members that entered the presence set since
// this connect; anything else is dropped with a log line and makes no connection.
TEST_F(BrindovaManualScreenShareServiceTest, SignallingFromMembersOutsideThePresenceSetIsDropped) {
    // The recording log and a debug-level provider let the test read the lines logged for dropped
    // messages.
    auto systemLog = std::make_shared<fakes::RecordingSystemLog>();
    platform::SystemLog::install(systemLog);
    rtc::Log::setProvider(std::make_shared<rtc::SystemLogProvider>(rtc::LogLevel::Debug));
    auto viewer = joinedPeer();
    const auto own = service->clientId();
    const rtc::Candidate candidate("candidate:1 1 UDP 1 127.0.0.1 5000 typ host", 0);
    struct Case {
        const char* name;
        PeerMessage message;
        std::string logged;
    };
    // A 5000-character sender. The expected line uses rtc::Log::excerpt of it rather than the full
    // identifier.
    const std::string longId(5000, 'Z');
    const Case cases[] = {
        {"offer from an invented member", peerMessage("offer", "INVENTED", offerJson("0"), own),
         "Dropped a \"offer\" message from INVENTED, which has not entered the presence set."},
        {"candidate from an invented member",
         peerMessage("candidate", "INVENTED", candidate.toJson(), own),
         "Dropped a \"candidate\" message from INVENTED, which has not entered the presence set."},
        {"answer from an invented member", peerMessage("answer", "INVENTED", offerJson("0"), own),
         "Dropped a \"answer\" message from INVENTED, which has not entered the presence set."},
        {"offer without a sender", peerMessage("offer", std::nullopt, offerJson("0"), own),
         "Dropped a \"offer\" message from , which has not entered the presence set."},
        {"a sender too long to log", peerMessage("offer", longId, offerJson("0"), own),
         "Dropped a \"offer\" message from " + rtc::Log::excerpt(longId) +
             ", which has not entered the presence set."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deliver(c.message);
        const auto lines = systemLog->lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(c.logged) != std::string::npos;
        }));
    }
    // None of the dropped messages made a connection or touched the viewer's.
    EXPECT_EQ(peerConnections->made().size(), 1u);
    EXPECT_EQ(service->connectionsSnapshot().size(), 1u);
    EXPECT_FALSE(viewer->closed());
    EXPECT_TRUE(viewer->remoteCandidates().empty());

    // A member known from the previous connect only is a stranger to this one.
    service->disconnect();
    service->cleanup();
    service->setSessionId(kSession);
    attach(*service);
    connectAndSubscribe();
    const auto made = peerConnections->made().size();
    // kPeer entered only in the previous connect, so its offer here makes no connection.
    deliver(peerMessage("offer", kPeer, offerJson("0"), service->clientId()));
    EXPECT_EQ(peerConnections->made().size(), made);
    // Removes the provider installed at the start of this test.
    rtc::Log::removeProviders();
}

// Invented members flooding the session (offers and candidates under new identifiers, presence
// enters under new records) never take more than the bound of peer connections, and the real
// viewer's session runs on.
TEST_F(BrindovaManualScreenShareServiceTest, InventedMembersLeaveTheBoundAndTheViewerRunning) {
    auto viewer = joinedPeer();
    viewer->setState(ConnectionState::Connecting);
    viewer->setState(ConnectionState::Connected);
    ASSERT_EQ(clientConnects, 1);
    const auto own = service->clientId();
    // 600 invented identifiers send a candidate and then an offer, none of them from a member in
    // the presence set.
    for (int i = 0; i < 600; ++i) {
        const std::string id = "INVENTED-" + std::to_string(i);
        deliver(peerMessage(
            "candidate", id,
            rtc::Candidate("candidate:1 1 UDP 1 127.0.0.1 5000 typ host", 0).toJson(), own));
        deliver(peerMessage("offer", id, offerJson("0"), own));
    }
    EXPECT_EQ(peerConnections->made().size(), 1u);
    // 600 real Enter events, each of which would draw an offer.
    for (int i = 0; i < 600; ++i) {
        presence(PresenceAction::Enter, "m" + std::to_string(i), "MEMBER-" + std::to_string(i));
    }
    // The viewer's connection counts toward the bound, so the Enter events add at most
    // maxConnections minus one.
    EXPECT_EQ(peerConnections->made().size(), ScreenShareServiceBase::maxConnections);
    EXPECT_EQ(service->connectionsSnapshot().size(), ScreenShareServiceBase::maxConnections);
    EXPECT_FALSE(viewer->closed());
    EXPECT_EQ(disconnects, 0);

    // The viewer's remote control still arrives.
    auto channel = std::dynamic_pointer_cast<rtc::DataStream>(viewer->streams()[1])->channel();
    // The viewer's data channel still delivers its click despite the flood.
    channel->setState(rtc::DataChannelState::Connected);
    channel->deliver(rtc::DataChannelMessage{kClick, {}});
    EXPECT_EQ(messageCount(), 1u);
}

}  // namespace
}  // namespace marv::sharing
