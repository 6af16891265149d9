/*
 * Runs BrindovaManualScreenShareService against a loopback realtime server and the gst
 * peer-connection factory limited to loopback, with ManualPeer acting as a web viewer. Before each
 * test the fixture installs the main queue, back end, connection factory and realtime endpoint,
 * sets the presenter's auth payload and counts connect events. TearDown closes the peer and the
 * service and resets the endpoint and client factory. One test checks that an AblyClient which
 * reconnects closes its old realtime client. The other shares an X window, lets both sides offer
 * at once, and follows the single surviving exchange through video, remote control and the
 * viewer's departure.
 */
#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ios>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/AuthService.h"
#include "platform/MainQueue.h"
#include "platform/WindowServer.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/x11/X11WindowServer.h"
#include "realtime/WebSocketRealtimeClientFactory.h"
#include "rtc/DataChannel.h"
#include "rtc/DataStream.h"
#include "rtc/Exception.h"
#include "rtc/ImageViewSink.h"
#include "rtc/SessionDescription.h"
#include "rtc/VideoStream.h"
#include "rtc/gst/GstPeerConnectionFactory.h"
#include "servers/InstalledBackend.h"
#include "servers/LoopbackRealtimeServer.h"
#include "sharing/AblyClient.h"
#include "sharing/BindUser.h"
#include "sharing/BrindovaManualScreenShareService.h"
#include "sharing/PeerMessage.h"
#include "sharing/RemoteMedia.h"
#include "sharing/ScreenShareMessage.h"
#include "sharing/ServiceEvents.h"
#include "sharing/SharingTexts.h"
#include "support/Prerequisite.h"
#include "support/SharedTestWindow.h"
#include "support/SpinEventLoop.h"
#include "support/VideoPixels.h"

namespace marv::sharing {
namespace {

using namespace std::chrono_literals;
using State = rtc::Promise::State;

// Name of the signalling channel; the presence set lives on the same name with "/pres" appended,
// as join shows.
constexpr const char* kSessionId = "tenant-7/meeting-42/screenshare";
// Solid colour of the shared window; the viewer's decoded centre pixel must come within 40 of it.
constexpr std::uint32_t kWindowColour = 0xC02060;  // 0xRRGGBB
// Two remote-control messages: kMove is sent over the data channel and kKey as a "screen" message
// on the realtime channel, and the service must report both as ScreenShareMessage values.
constexpr const char* kMove =
    R"({"action":"mouse-move","posX":0.25,"posY":0.75,"key":0,"orginX":0,"orginY":1,"hasControl":true})";
constexpr const char* kKey =
    R"({"action":"key-down","posX":0,"posY":0,"key":65,"orginX":0,"orginY":1,"hasControl":true})";

// A participant of our own that follows the manual mode's rules the way a web participant
// does: its record enters the presence set as JSON text; it offers to every member that enters
// and answers every offer addressed to it, keeping, of two crossing offers, the one whose
// description carries the smaller tie-breaker. Its realtime listeners run on the main queue; the
// connections' steps on media-stack threads.
class ManualPeer {
public:
    // One peer connection attempt per offer made or accepted; offered is true when this side
    // created the offer. Copies share the connection, channel and media through shared pointers,
    // so a copy taken under the mutex stays usable after the lock is released.
    struct Exchange {
        std::string peer;
        bool offered = false;
        rtc::PeerConnectionPtr connection;
        std::shared_ptr<rtc::DataChannel> channel;
        std::shared_ptr<RemoteMedia> media;
    };

    ManualPeer(std::string userId, std::string clientId)
        : userId_(std::move(userId)), clientId_(std::move(clientId)) {}

    // autoConnect is off, so the message and presence listeners and the presence record are all in
    // place before connect() opens the connection.
    void join(const std::string& endpoint) {
        realtime::ClientOptions options;
        options.token = "peer-token";
        options.endpoint = endpoint;
        options.autoConnect = false;
        options.echoMessages = false;
        client_ = realtime::WebSocketRealtimeClientFactory().create(options);
        // Only object payloads are parsed; anything else published on the channel is ignored.
        client_->channel(kSessionId)->subscribe([this](const realtime::Message& message) {
            if (message.data.is_object()) {
                onMessage(PeerMessage::fromDictionary(message.data));
            }
        });
        auto presence = client_->channel(std::string(kSessionId) + "/pres");
        presence->subscribePresence(
            [this](const realtime::PresenceMessage& event) { onPresence(event); });
        // The record is entered as JSON text, the form a web participant uses, with mhistory
        // carrying the client id that others address messages to.
        BindUser user;
        user.id = userId_;
        user.name = "Viewer";
        user.role = "viewer";
        user.mhistory = clientId_;
        presence->enterClient(userId_, user.toJson());
        client_->connect();
    }

    void close() {
        if (client_) {
            client_->close();
        }
    }

    void publishScreen(const std::string& text) {
        PeerMessage message;
        message.tag = "screen";
        message.clientId = clientId_;
        message.data = text;
        message.toClientId = "";
        message.role = "viewer";
        client_->channel(kSessionId)->publish("publish", message.toDictionary());
    }

    // Returns a copy taken under the lock, because media-stack threads append to the list while
    // the test reads it.
    std::vector<Exchange> exchanges() const {
        std::lock_guard lock(mutex_);
        return exchanges_;
    }

    // An exchange counts only once its connection reports Connected, which filters out losing or
    // unfinished attempts.
    std::vector<Exchange> connectedExchanges() const {
        auto all = exchanges();
        std::vector<Exchange> connected;
        std::copy_if(all.begin(), all.end(), std::back_inserter(connected), [](const Exchange& e) {
            return e.connection->state() == rtc::ConnectionState::Connected;
        });
        return connected;
    }

private:
    // Offers to each member that enters other than itself, addressed to the member's mhistory,
    // which may arrive in either record form. If neither form yields a string, mhistory stays
    // empty and the offer goes to an empty id.
    void onPresence(const realtime::PresenceMessage& event) {
        if (event.action != realtime::PresenceAction::Enter || event.clientId == userId_) {
            return;
        }
        // The service enters its record as a map, a web participant as JSON text.
        std::string mhistory;
        if (event.data.is_string()) {
            mhistory = BindUser::fromJson(event.data.get<std::string>()).mhistory;
        } else if (event.data.is_object() && event.data.value("mhistory", json()).is_string()) {
            mhistory = event.data["mhistory"].get<std::string>();
        }
        auto exchange = makeExchange(mhistory, true);
        // The exchange is captured by value, which keeps the connection alive until the offer is
        // set and sent; this runs on whichever thread resolves the promise.
        exchange.connection->createOffer()->then([this, exchange](const rtc::Promise::Value& v) {
            auto offer = std::any_cast<rtc::SessionDescription>(v);
            exchange.connection->setLocalDescription(offer);
            send("offer", offer.toJson(), exchange.peer);
        });
    }

    void onMessage(const PeerMessage& message) {
        // Ignores messages not addressed to this peer's client id, and those without a sender or a
        // payload.
        if (message.toClientId != clientId_ || !message.clientId || !message.data) {
            return;
        }
        // find returns the newest exchange with this sender, so answers and candidates reach the
        // latest attempt.
        auto existing = find(*message.clientId);
        if (message.tag == "offer") {
            auto offer = rtc::SessionDescription::fromJson(*message.data);
            if (!offer) {
                return;
            }
            // Crossing offers: an exchange with the sender already exists. It is kept when it has
            // no tie-breaker, when the offer carries none, or when its own is smaller or equal by
            // string order. Only a strictly smaller incoming tie-breaker closes it and gets an
            // answer. Example: own "b" and incoming "a" make "b" <= "a" false, so this side
            // answers.
            if (existing) {
                const std::string own = existing->connection->tieBreaker();
                if (own.empty() || !offer->tieBreaker() || own <= *offer->tieBreaker()) {
                    return;
                }
                existing->connection->close();
            }
            // The answering exchange is appended after the closed one, so find returns it from now
            // on.
            auto exchange = makeExchange(*message.clientId, false);
            auto connection = exchange.connection;
            // Applying the offer, creating the answer, then setting and sending it are chained, so
            // the answer is never created before the remote description is set.
            connection->setRemoteDescription(*offer)
                ->thenChain(
                    [connection](const rtc::Promise::Value&) { return connection->createAnswer(); })
                ->then([this, exchange](const rtc::Promise::Value& v) {
                    auto answer = std::any_cast<rtc::SessionDescription>(v);
                    exchange.connection->setLocalDescription(answer);
                    send("answer", answer.toJson(), exchange.peer);
                });
        } else if (message.tag == "answer" && existing) {
            if (auto answer = rtc::SessionDescription::fromJson(*message.data)) {
                existing->connection->setRemoteDescription(*answer);
            }
        } else if (message.tag == "candidate" && existing) {
            if (auto candidate = rtc::Candidate::fromJson(*message.data)) {
                existing->connection->addIceCandidate(*candidate);
            }
        }
    }

    // Searches from the back so that, of several exchanges with one peer, the most recent one
    // wins.
    std::optional<Exchange> find(const std::string& peer) const {
        std::lock_guard lock(mutex_);
        for (auto it = exchanges_.rbegin(); it != exchanges_.rend(); ++it) {
            if (it->peer == peer) {
                return *it;
            }
        }
        return std::nullopt;
    }

    // Builds a connection with a video stream feeding RemoteMedia and a data stream on a channel
    // labelled "screen-share-data", and forwards each local candidate to the peer. The exchange is
    // stored before it is returned, so find already sees it when the other side replies.
    Exchange makeExchange(const std::string& peer, bool offered) {
        Exchange exchange;
        exchange.peer = peer;
        exchange.offered = offered;
        exchange.media = std::make_shared<RemoteMedia>(false, false, nullptr);
        exchange.channel = std::make_shared<rtc::DataChannel>("screen-share-data");
        exchange.connection = rtc::PeerConnection::create(
            {std::make_shared<rtc::VideoStream>(nullptr, exchange.media),
             std::make_shared<rtc::DataStream>(exchange.channel)});
        exchange.connection->addLocalCandidateHandler(
            [this, peer](rtc::PeerConnection&, const rtc::Candidate& candidate) {
                send("candidate", candidate.toJson(), peer);
            });
        std::lock_guard lock(mutex_);
        exchanges_.push_back(exchange);
        return exchange;
    }

    // Runs on: main queue or a media-stack thread; the client takes publishes from any thread.
    void send(const char* tag, const std::string& data, const std::string& to) {
        PeerMessage message;
        message.tag = tag;
        message.clientId = clientId_;
        message.data = data;
        message.toClientId = to;
        message.role = "viewer";
        client_->channel(kSessionId)->publish("publish", message.toDictionary());
    }

    using json = nlohmann::json;
    const std::string userId_;
    const std::string clientId_;
    // Created in join; close does nothing until then.
    std::shared_ptr<realtime::RealtimeClient> client_;
    // Guards exchanges_, which the main queue and media-stack threads both append to and read; it
    // is mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Exchange> exchanges_;
};

// Attaches its ServiceEvents side to the service in SetUp; the counters connects, clientConnects
// and disconnects and the received() list used below come from there.
class BrindovaManualScreenShareServiceIntegrationTest : public testing::Test,
                                                        protected ServiceEvents {
protected:
    // Every global piece is installed before the service connects: main queue, back end,
    // connection factory, realtime client factory and endpoint. The auth payload supplies the
    // presenter's identity and access token.
    void SetUp() override {
        platform::MainQueue::install(std::make_shared<platform::qt::QtMainQueue>());
        // The realtime token comes from the loopback back end.
        servers::InstalledBackend::get();
        rtc::gst::GstPeerConnection::Options options;
        options.loopbackOnly = true;
        rtc::PeerConnectionFactory::install(
            std::make_shared<rtc::gst::GstPeerConnectionFactory>(options));
        AblyClient::installClientFactory(
            std::make_shared<realtime::WebSocketRealtimeClientFactory>());
        AblyClient::setRealtimeEndpoint(realtimeServer.endpoint());

        auto payload = std::make_shared<backend::AuthPayload>();
        payload->userid = "presenter-1";
        payload->username = "Presenter";
        payload->role = "presenter";
        payload->access_token = "access-token-1";
        payload->meetingId = "meeting-42";
        backend::AuthService::setCurrentPayload(payload);

        // The service uses the same session id as ManualPeer, so both meet on one channel and one
        // presence set.
        service->setSessionId(kSessionId);
        attach(*service);
        // The realtime connection reports on the main queue, so onConnect runs there.
        service->setOnConnect(rtc::EventCallback::make([this] {
            // Recorded so the test can check that onConnect runs on the main queue.
            connectOnMainQueue = platform::MainQueue::main().isMainThread();
            ++connects;
        }));
    }

    // Closes the peer, then the service, then clears the endpoint and client factory so the next
    // test starts without installed realtime state.
    void TearDown() override {
        peer.close();
        service->disconnect();
        service->cleanup();
        AblyClient::setRealtimeEndpoint("");
        AblyClient::installClientFactory(nullptr);
    }

    std::atomic<bool> connectOnMainQueue{false};
    servers::LoopbackRealtimeServer realtimeServer;
    std::shared_ptr<BrindovaManualScreenShareService> service =
        std::make_shared<BrindovaManualScreenShareService>();
    // Fixed user id and client id; the service addresses its messages to the client id.
    ManualPeer peer{"viewer-1", "0F1E2D3C-0000-4000-8000-00000000VIEW"};
};

// A wrapper that connects again replaces its realtime client: the old one says goodbye with
// CLOSE on its way out, rather than being dropped with its socket aborted.
TEST_F(BrindovaManualScreenShareServiceIntegrationTest, AReplacedRealtimeClientSaysGoodbye) {
    // Built with the same access token as the fixture's payload and with the service's presence
    // suffix.
    auto wrapper = std::make_shared<AblyClient>("access-token-1", std::string(texts::kPresenceSuffix));
    const auto connected = [&] {
        auto client = wrapper->client();
        return client && client->connectionState() == realtime::ConnectionState::Connected;
    };
    wrapper->connect("meeting-42");
    ASSERT_TRUE(support::spinUntil(connected, 15s));
    // The server counts messages of kind 7: one must arrive when this second connect drops the
    // first client, and another when close drops the replacement.
    wrapper->connect("meeting-42");
    ASSERT_TRUE(support::spinUntil([&] { return realtimeServer.received(7).size() == 1; }, 15s));
    ASSERT_TRUE(support::spinUntil(connected, 15s));
    wrapper->close();
    EXPECT_TRUE(support::spinUntil([&] { return realtimeServer.received(7).size() == 2; }, 15s));
}

// Both sides offer when they see each other arrive; of the two crossing exchanges exactly one
// survives, the one whose offer carries the smaller tie-breaker, and it carries the shared
// window's picture and the viewer's remote control.
TEST_F(BrindovaManualScreenShareServiceIntegrationTest, CrossingOffersLeaveOneExchange) {
    // Skips without an X display, because the test shares a real window.
    if (!testsupport::X11TestWindow::displayAvailable()) {
        MARV_MISSING_TOOL("needs an X display");
    }
    auto window = testsupport::openSharedWindow(kWindowColour);
    ASSERT_NE(window, nullptr);

    // Capture of the window starts before connecting so that offers can carry video; if the
    // promise rejects, its error is printed.
    auto started = service->startLocalMedia(window->id(), true, 1.0, 1.0);
    ASSERT_TRUE(support::spinUntil([&] { return started->state() != State::Pending; }, 10s));
    ASSERT_EQ(started->state(), State::Resolved) << rtc::Exception::describe(started->error());
    // connect resolves at once; the realtime connection completes later, which the connects
    // counter records.
    EXPECT_EQ(service->connect()->state(), State::Resolved);
    ASSERT_TRUE(support::spinUntil([&] { return connects >= 1; }, 15s));
    EXPECT_TRUE(connectOnMainQueue);
    // The service must listen on the presence set before the viewer arrives (ATTACH is 10).
    ASSERT_TRUE(support::spinUntil([&] { return realtimeServer.received(10).size() >= 2; }, 15s));

    // The peer joins only after the service listens, so each side sees the other enter and both
    // make an offer.
    peer.join(realtimeServer.endpoint());
    // The crossing settles once the service has one client connection and the peer one connected
    // exchange; on timeout the message reports both counts.
    ASSERT_TRUE(support::spinUntil(
        [&] { return clientConnects >= 1 && peer.connectedExchanges().size() == 1; }, 45s))
        << "service connections: " << clientConnects
        << ", peer exchanges: " << peer.exchanges().size();

    // Both offered: two exchanges were started on one side, one on the other.
    auto ours = service->peerOfferConnections();
    auto theirs = peer.exchanges();
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(theirs.empty());
    // Each side's first exchange is its own offer. If the service's tie-breaker is larger, the
    // peer ignored its offer and the service answered the peer's offer, giving the service two
    // exchanges and the peer one; otherwise the counts swap.
    const std::string ourTieBreaker = ours.front().Connection->tieBreaker();
    const std::string theirTieBreaker = theirs.front().connection->tieBreaker();
    ASSERT_TRUE(theirs.front().offered);
    const bool weAnswered = ourTieBreaker > theirTieBreaker;
    EXPECT_EQ(ours.size(), weAnswered ? 2u : 1u);
    EXPECT_EQ(theirs.size(), weAnswered ? 1u : 2u);
    // The losing offer's connection is closed on its side; the surviving one is the only live one.
    ASSERT_TRUE(
        support::spinUntil([&] { return service->connectionsSnapshot().size() == 1; }, 10s));
    // The surviving connection is the last one the service made, whichever side offered it.
    EXPECT_EQ(service->connectionsSnapshot()[0], ours.back().Connection);
    // Closing our losing offer does not end the session.
    EXPECT_EQ(disconnects, 0);
    EXPECT_EQ(clientConnects, 1);

    // The viewer decodes the window's colour on the surviving exchange.
    auto exchange = peer.connectedExchanges().front();
    // The peer's connected exchange is its own offer exactly when the service was the one that
    // answered.
    EXPECT_EQ(exchange.offered, weAnswered);
    // Polls the latest decoded frame until its centre pixel is within 40 of the window colour;
    // lastCentre holds the last reading for the failure message.
    auto sink = exchange.media->viewSink();
    std::uint32_t lastCentre = 0;
    EXPECT_TRUE(support::spinUntil(
        [&] {
            auto frame = sink->latestFrame();
            if (!frame) {
                return false;
            }
            lastCentre = support::centrePixel(*frame);
            return support::nearColour(lastCentre, kWindowColour, 40);
        },
        20s))
        << std::hex << "centre pixel 0x" << lastCentre;

    // Remote control on the data channel and as a "screen" message on the channel.
    ASSERT_TRUE(support::spinUntil(
        [&] { return exchange.channel->state() == rtc::DataChannelState::Connected; }, 10s));
    // Both routes must reach the service and each message must arrive once, so exactly two are
    // expected.
    ASSERT_TRUE(exchange.channel->send(kMove));
    peer.publishScreen(kKey);
    ASSERT_TRUE(support::spinUntil([&] { return received().size() >= 2; }, 10s));
    auto got = received();
    EXPECT_EQ(got.size(), 2u);
    EXPECT_NE(std::find(got.begin(), got.end(), ScreenShareMessage::fromJson(kMove)), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), ScreenShareMessage::fromJson(kKey)), got.end());

    // The viewer leaves the presence set: every connection and the realtime connection close.
    const int disconnectsBefore = disconnects;
    peer.close();
    ASSERT_TRUE(support::spinUntil([&] { return disconnects > disconnectsBefore; }, 20s));
    // After the viewer leaves, the service holds no peer connections or offers, and its realtime
    // client ends in Closed.
    EXPECT_TRUE(service->connectionsSnapshot().empty());
    EXPECT_TRUE(service->peerOfferConnections().empty());
    EXPECT_TRUE(support::spinUntil(
        [&] {
            return service->client()->client()->connectionState() ==
                   realtime::ConnectionState::Closed;
        },
        10s));
}

}  // namespace
}  // namespace marv::sharing
