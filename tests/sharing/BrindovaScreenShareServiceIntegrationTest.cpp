/*
 * Runs the screen-share service end to end against an in-process Bayeux HTTPS server, a Qt HTTP
 * client and main queue, and a loopback-only GStreamer peer connection factory. The server and
 * HTTP client are made once for the suite, and the server's host is installed as the API host.
 * Each test then installs the platform singletons, a presenter auth payload and a fresh service
 * whose events are recorded through ServiceEvents. Results are awaited by spinning the Qt event
 * loop until a condition holds or a deadline passes. One test checks that a refused handshake
 * rejects connect; the other runs a whole share with a Viewer built on the same client factory.
 */
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ios>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/AuthService.h"
#include "backend/Environment.h"
#include "net/HttpClient.h"
#include "net/QtHttpClient.h"
#include "platform/MainQueue.h"
#include "platform/WindowServer.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/x11/X11WindowServer.h"
#include "pubsub/BayeuxClientFactory.h"
#include "rtc/AudioStream.h"
#include "rtc/DataChannel.h"
#include "rtc/DataStream.h"
#include "rtc/Exception.h"
#include "rtc/ImageViewSink.h"
#include "rtc/VideoStream.h"
#include "rtc/gst/GstPeerConnectionFactory.h"
#include "servers/BayeuxHttpsServer.h"
#include "sharing/AuthData.h"
#include "sharing/BrindovaScreenShareService.h"
#include "sharing/LocalScreenMedia.h"
#include "sharing/RemoteMedia.h"
#include "sharing/ScreenShareMessage.h"
#include "sharing/ServiceEvents.h"
#include "support/Prerequisite.h"
#include "support/SharedTestWindow.h"
#include "support/SpinEventLoop.h"
#include "support/VideoPixels.h"

namespace marv::sharing {
namespace {

using namespace std::chrono_literals;
using State = rtc::Promise::State;

constexpr const char* kSessionId = "tenant-7/meeting-42/screenshare";
constexpr std::uint32_t kWindowColour = 0x00B000;  // 0xRRGGBB

// Waits, running the Qt event loop (and with it the main queue), until the condition holds.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    return support::spinUntil(condition, deadline);
}

// A promise counts as settled once it leaves Pending, whether resolved or rejected. This returns
// false if the deadline passes first, so callers assert on it before they read the state or error.
bool settled(const rtc::PromisePtr& promise, std::chrono::milliseconds deadline = 10s) {
    return waitUntil([&] { return promise->state() != State::Pending; }, deadline);
}

// A remote viewer made of our own parts: a publish/subscribe client and conference layer, and a
// peer connection that receives audio and video and sends remote-control text.
class Viewer {
public:
    // The client is made at once for the given URL, but nothing connects until join is called.
    explicit Viewer(std::shared_ptr<pubsub::ClientFactory> factory, std::string url)
        : factory_(std::move(factory)), client_(factory_->createClient(url)) {}

    void join(const std::string& channel, const std::string& metaJson) {
        // If the connect callback runs again, the conference_ check under the lock keeps the
        // viewer to a single conference and a single join.
        client_->connect(metaJson, [this, channel, metaJson] {
            std::lock_guard lock(mutex_);
            if (conference_) {
                return;
            }
            conference_ = factory_->createConference(client_);
            // On success joined_ is set and a failure is ignored. Each member the conference
            // announces gets a fresh peer connection from makeConnection, built on the pubsub
            // worker thread.
            conference_->join(
                channel, metaJson, [this] { joined_ = true; }, [](std::exception_ptr) {},
                [this](const pubsub::Member&) { return makeConnection(); });
        });
    }

    void leave() {
        // left_ is set in the client's completion callback, which captures this, so the viewer
        // must outlive that callback.
        client_->disconnect([this] { left_ = true; });
    }

    bool joined() const { return joined_; }
    bool left() const { return left_; }

    // Each accessor copies the shared pointer under the lock because makeConnection writes these
    // fields from a pubsub worker thread. Each stays null until a member has been announced.
    rtc::PeerConnectionPtr connection() const {
        std::lock_guard lock(mutex_);
        return connection_;
    }
    std::shared_ptr<rtc::DataChannel> channel() const {
        std::lock_guard lock(mutex_);
        return channel_;
    }
    std::shared_ptr<RemoteMedia> media() const {
        std::lock_guard lock(mutex_);
        return media_;
    }

private:
    // Runs on: a pubsub worker thread.
    rtc::PeerConnectionPtr makeConnection() {
        // One RemoteMedia is shared by the audio and video streams, so the view sink read by the
        // test receives the decoded video. Streams are ordered audio, video, data.
        auto media = std::make_shared<RemoteMedia>(false, false, nullptr);
        auto channel = std::make_shared<rtc::DataChannel>("screen-share-data");
        auto connection =
            rtc::PeerConnection::create({std::make_shared<rtc::AudioStream>(nullptr, media),
                                         std::make_shared<rtc::VideoStream>(nullptr, media),
                                         std::make_shared<rtc::DataStream>(channel)});
        // The objects are built outside the lock, and only publishing the three pointers is
        // locked. A later announcement replaces them, so the accessors show the latest member's
        // connection.
        std::lock_guard lock(mutex_);
        media_ = media;
        channel_ = channel;
        connection_ = connection;
        return connection;
    }

    const std::shared_ptr<pubsub::ClientFactory> factory_;
    const std::shared_ptr<pubsub::Client> client_;
    // The mutex is mutable so that the const accessors can lock it.
    mutable std::mutex mutex_;
    std::shared_ptr<pubsub::Conference> conference_;
    rtc::PeerConnectionPtr connection_;
    std::shared_ptr<rtc::DataChannel> channel_;
    std::shared_ptr<RemoteMedia> media_;
    // These flags are atomic because they are set from client callbacks and polled from the test
    // thread.
    std::atomic<bool> joined_{false};
    std::atomic<bool> left_{false};
};

class BrindovaScreenShareServiceIntegrationTest : public testing::Test, protected ServiceEvents {
protected:
    // One server for the whole suite: the signalling URL is built once per process from the API
    // host, so every test must find the server on the same port.
    static void SetUpTestSuite() {
        // The server lives on the heap until TearDownTestSuite. The HTTP client is given the
        // server's CA certificate as an extra trusted root so that HTTPS to it succeeds.
        server = new servers::BayeuxHttpsServer();
        net::QtHttpClient::Options options;
        options.extraCaCertificatesPem.push_back(server->caCertificatePem());
        http = std::make_shared<net::QtHttpClient>(options);
        const std::string origin = server->http().origin();
        backend::Environment::setApiHost(origin.substr(std::string("https://").size()));
    }

    static void TearDownTestSuite() {
        // The HTTP client is released before the server it talks to is deleted.
        http.reset();
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        // This guards the suite-wide assumption that the signalling URL derived from the API host
        // names this server, and it fails fast if the host was changed since SetUpTestSuite.
        ASSERT_EQ(backend::Environment::tessalineServerUrl(), server->url());
        // Every singleton and the auth payload are installed before the service is constructed.
        platform::MainQueue::install(std::make_shared<platform::qt::QtMainQueue>());
        net::HttpClient::install(http);
        rtc::gst::GstPeerConnection::Options options;
        options.loopbackOnly = true;
        rtc::PeerConnectionFactory::install(
            std::make_shared<rtc::gst::GstPeerConnectionFactory>(options));

        auto payload = std::make_shared<backend::AuthPayload>();
        payload->userid = "user-1";
        payload->username = "Presenter";
        payload->role = "presenter";
        payload->access_token = "access-token-1";
        backend::AuthService::setCurrentPayload(payload);

        factory = std::make_shared<pubsub::BayeuxClientFactory>(http);
        service = std::make_shared<BrindovaScreenShareService>(factory);
        service->setSessionId(kSessionId);
        service->setUsername("Presenter");
        attach(*service);
    }

    void TearDown() override {
        // Cleanup runs before reset so that connections and media are taken down while this test's
        // singletons are still installed.
        if (service) {
            service->cleanup();
            service.reset();
        }
    }

    static inline servers::BayeuxHttpsServer* server = nullptr;
    static inline std::shared_ptr<net::QtHttpClient> http;

    std::shared_ptr<pubsub::BayeuxClientFactory> factory;
    std::shared_ptr<BrindovaScreenShareService> service;
};

// A refused handshake ends in "Could not join conference." rather than an endless wait.
TEST_F(BrindovaScreenShareServiceIntegrationTest, RefusedHandshakeRejectsTheConnect) {
    // Handshakes are refused with the code 801 until switched off.
    server->bayeux().refuseHandshakes(801);
    auto promise = service->connect();
    const bool done = settled(promise, 15s);
    // Refusal is switched off before any assertion, so a failed ASSERT cannot leave the shared
    // server refusing handshakes in later tests.
    server->bayeux().refuseHandshakes(std::nullopt);
    ASSERT_TRUE(done);
    EXPECT_EQ(promise->state(), State::Rejected);
    EXPECT_FALSE(rtc::Exception::describe(promise->error()).empty());
    // onConnect is raised only after both binds, and a refused handshake never reaches them.
    EXPECT_EQ(connects, 0);
}

TEST_F(BrindovaScreenShareServiceIntegrationTest, SharesAWindowWithAViewerFromJoinToCleanup) {
    // Without an X display there is no window to open or capture.
    if (!testsupport::X11TestWindow::displayAvailable()) {
        MARV_MISSING_TOOL("needs an X display");
    }
    auto window = testsupport::openSharedWindow(kWindowColour);
    ASSERT_NE(window, nullptr);

    // Local media first, then the connect, as the session driver does.
    auto started = service->startLocalMedia(window->id(), true, 1.0, 1.0);
    ASSERT_TRUE(settled(started));
    // The streamed text prints the rejection's description when the assertion fails.
    ASSERT_EQ(started->state(), State::Resolved) << rtc::Exception::describe(started->error());
    auto connected = service->connect();
    ASSERT_TRUE(settled(connected, 15s));
    ASSERT_EQ(connected->state(), State::Resolved) << rtc::Exception::describe(connected->error());
    // The single handshake raises onConnect exactly once.
    EXPECT_EQ(connects, 1);

    // The viewer joins after the service, so the service offers and the viewer answers.
    AuthData viewerAuth;
    viewerAuth.token = "access-token-2";
    Viewer viewer(factory, server->url());
    // The channel is "/" plus the session id, the same one the service joins.
    viewer.join(std::string("/") + kSessionId, viewerAuth.metaJson());
    ASSERT_TRUE(waitUntil([&] { return viewer.joined(); }, 15s));
    // clientConnects counts service-side connections that reached Connected. This is the longest
    // wait because the two peers must negotiate end to end.
    ASSERT_TRUE(waitUntil([&] { return clientConnects >= 1; }, 30s));
    ASSERT_TRUE(waitUntil(
        [&] {
            auto c = viewer.connection();
            return c && c->state() == rtc::ConnectionState::Connected;
        },
        10s));
    // The one viewer accounts for one tracked peer connection.
    EXPECT_EQ(service->connectionsSnapshot().size(), 1u);

    // The viewer decodes the window's colour.
    auto sink = viewer.media()->viewSink();
    // The value is kept outside the lambda so the failure message can show the last sampled centre
    // pixel in hex.
    std::uint32_t lastCentre = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            auto frame = sink->latestFrame();
            if (!frame) {
                return false;
            }
            lastCentre = support::centrePixel(*frame);
            // A tolerance of 40 is allowed because the colour comes back through video encoding
            // and decoding.
            return support::nearColour(lastCentre, kWindowColour, 40);
        },
        20s))
        << std::hex << "centre pixel 0x" << lastCentre;

    // Remote control on the data channel arrives parsed.
    const std::string text =
        R"({"action":"mouse-move","posX":0.25,"posY":0.75,"key":0,"orginX":0,"orginY":1,)"
        R"("hasControl":true,"isPresenter":false})";
    // send needs an open channel, so the test waits for Connected first.
    ASSERT_TRUE(waitUntil(
        [&] {
            auto channel = viewer.channel();
            return channel && channel->state() == rtc::DataChannelState::Connected;
        },
        10s));
    ASSERT_TRUE(viewer.channel()->send(text));
    // messages is filled from the data-channel callback thread, so reading messages[0] takes
    // messagesMutex.
    ASSERT_TRUE(waitUntil([&] { return messageCount() >= 1; }, 10s));
    {
        std::lock_guard lock(messagesMutex);
        // The parsed message must equal fromJson of the same text, and posX must carry the 0.25
        // that was sent.
        EXPECT_EQ(messages[0], ScreenShareMessage::fromJson(text));
        EXPECT_EQ(messages[0].posX, 0.25f);
    }

    // The viewer leaves: its connection here closes and the session driver is told.
    viewer.leave();
    // The viewer's departure moves the service's connection into a state that raises onDisconnect
    // and drops it.
    ASSERT_TRUE(waitUntil([&] { return disconnects >= 1; }, 20s));
    // The viewer's client reports back to the viewer object: wait for that before it goes.
    EXPECT_TRUE(waitUntil([&] { return viewer.left(); }, 10s));
    EXPECT_TRUE(service->connectionsSnapshot().empty());

    // The session driver's end of a session.
    auto disconnected = service->disconnect();
    ASSERT_TRUE(settled(disconnected));
    EXPECT_EQ(disconnected->state(), State::Resolved);
    auto stopped = service->stopLocalMedia();
    ASSERT_TRUE(settled(stopped));
    EXPECT_EQ(stopped->state(), State::Resolved);
    // The start promise resolved with the LocalScreenMedia held in a std::any. any_cast throws if
    // the stored type differs.
    auto media = std::any_cast<std::shared_ptr<LocalScreenMedia>>(started->result());
    EXPECT_EQ(media->state(), rtc::LocalMedia::State::Destroyed);
    service->cleanup();

    // After cleanup, the session id and username are empty and the disconnect and message slots
    // are cleared, while the connect slots are kept. Stop and disconnect settle at once because
    // nothing is left to take down.
    EXPECT_EQ(service->sessionId(), "");
    EXPECT_EQ(service->username(), "");
    EXPECT_FALSE(service->isNetworkFailure());
    EXPECT_TRUE(service->connectionsSnapshot().empty());
    EXPECT_FALSE(service->onDisconnect());
    EXPECT_FALSE(service->onMessageReceived());
    EXPECT_TRUE(service->onConnect());
    EXPECT_TRUE(service->onClientConnected());
    EXPECT_EQ(service->stopLocalMedia()->state(), State::Resolved);
    EXPECT_EQ(service->disconnect()->state(), State::Resolved);
}

}  // namespace
}  // namespace marv::sharing
