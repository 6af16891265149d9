/*
 * Tests BrindovaScreenShareService with every collaborator faked: a manual main queue, a window
 * server showing a solid image, a recording system log, a peer-connection factory, and a pubsub
 * client factory whose clients and conferences the tests drive step by step. connectFully walks
 * connect through the handshake, both binds and the join, and announce makes the fake conference
 * request a peer connection for a member. Events the service raises land in ServiceEvents counters
 * and message lists. The cases cover connect order and failure, connection shape and state
 * reports, data-channel parsing, teardown, reentrant and concurrent slot use, isolation between
 * sessions and the bound on open connections.
 */
#include "sharing/BrindovaScreenShareService.h"

#include <algorithm>
#include <any>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/AuthService.h"
#include "backend/Environment.h"
#include "fakes/FakeClientFactory.h"
#include "fakes/FakePeerConnection.h"
#include "fakes/FakeWindowServer.h"
#include "fakes/ManualMainQueue.h"
#include "fakes/RecordingSystemLog.h"
#include "platform/SystemLog.h"
#include "rtc/AudioStream.h"
#include "rtc/DataStream.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"
#include "rtc/PeerConnectionFactory.h"
#include "rtc/SystemLogProvider.h"
#include "rtc/VideoStream.h"
#include "sharing/BindUser.h"
#include "sharing/LocalScreenMedia.h"
#include "sharing/ScreenShareMessage.h"
#include "sharing/ServiceEvents.h"
#include "sharing/SharingTexts.h"

namespace marv::sharing {
namespace {

using rtc::ConnectionState;
using State = rtc::Promise::State;

std::exception_ptr error(const std::string& text) {
    // The text is wrapped in rtc::Exception so that rtc::Exception::describe gives it back
    // unchanged for comparison.
    return std::make_exception_ptr(rtc::Exception(text));
}

// A token with characters that must be escaped inside the meta object.
constexpr const char* kToken = "tok\"en\\1";
// This is the meta object the handshake must carry: the token tok"en\1 is written as a JSON
// string, with the quote and the backslash escaped.
constexpr const char* kMetaJson = R"({"token":"tok\"en\\1"})";
constexpr const char* kSessionId = "tenant-1/meeting-9/screenshare";

class BrindovaScreenShareServiceTest : public testing::Test, protected ServiceEvents {
protected:
    // Every fake is installed before the service is constructed, and the constructor adds a log
    // provider that the first test checks.
    void SetUp() override {
        platform::MainQueue::install(mainQueue);
        // A solid 64 by 36 screen image lets local screen media start without a real display.
        windowServer->setScreenImage(fakes::FakeWindowServer::solidImage(64, 36, 0xFF336699));
        platform::WindowServer::install(windowServer);
        platform::SystemLog::install(systemLog);
        rtc::PeerConnectionFactory::install(peerConnections);

        auto payload = std::make_shared<backend::AuthPayload>();
        payload->userid = "u1";
        payload->username = "Ann \"A\"";
        // Like the token, the name contains quotes, so the bound user JSON must escape them.
        payload->role = "presenter";
        payload->access_token = kToken;
        backend::AuthService::setCurrentPayload(payload);

        service = std::make_shared<BrindovaScreenShareService>(clients);
        service->setSessionId(kSessionId);
        attach(*service);
    }

    // The service adds a SystemLogProvider when it is created, and removing providers here keeps
    // exactly one per test.
    void TearDown() override { rtc::Log::removeProviders(); }

    // Runs connect through the handshake, both binds and a successful join.
    rtc::PromisePtr connectFully() {
        // Each fake step completes synchronously, so once all of them succeed the returned promise
        // has already resolved.
        auto promise = service->connect();
        client()->handshake();
        client()->succeedBind();
        client()->succeedBind();
        conference()->succeedJoin();
        return promise;
    }

    // client() and conference() always return the most recently made fakes, which is the new
    // session's after each connect.
    std::shared_ptr<fakes::FakePubsubClient> client() { return clients->lastClient(); }
    std::shared_ptr<fakes::FakeConference> conference() { return clients->lastConference(); }

    std::shared_ptr<fakes::FakePeerConnection> announce(const std::string& instanceId) {
        auto connection = conference()->announceMember(instanceId);
        // This gives null when the service refused a connection for the member, because casting a
        // null pointer yields null.
        return std::dynamic_pointer_cast<fakes::FakePeerConnection>(connection);
    }

    static std::shared_ptr<rtc::DataChannel> dataChannelOf(const rtc::PeerConnection& connection) {
        // The data stream is expected last, after audio and video; any other last stream gives
        // null.
        auto data = std::dynamic_pointer_cast<rtc::DataStream>(connection.streams().back());
        return data ? data->channel() : nullptr;
    }

    std::shared_ptr<fakes::ManualMainQueue> mainQueue = std::make_shared<fakes::ManualMainQueue>();
    std::shared_ptr<fakes::FakeWindowServer> windowServer =
        std::make_shared<fakes::FakeWindowServer>();
    std::shared_ptr<fakes::RecordingSystemLog> systemLog =
        std::make_shared<fakes::RecordingSystemLog>();
    std::shared_ptr<fakes::FakePeerConnectionFactory> peerConnections =
        std::make_shared<fakes::FakePeerConnectionFactory>();
    std::shared_ptr<fakes::FakeClientFactory> clients =
        std::make_shared<fakes::FakeClientFactory>();
    std::shared_ptr<BrindovaScreenShareService> service;
};

// Nothing in the test adds the provider: the constructor run in SetUp installed it at Debug level.
TEST_F(BrindovaScreenShareServiceTest, CreationInstallsTheSystemLogProviderAtDebug) {
    auto providers = rtc::Log::providers();
    ASSERT_EQ(providers.size(), 1u);
    EXPECT_NE(std::dynamic_pointer_cast<rtc::SystemLogProvider>(providers[0]), nullptr);
    EXPECT_EQ(providers[0]->level(), rtc::LogLevel::Debug);
}

TEST_F(BrindovaScreenShareServiceTest, ConnectBindsTwiceThenRaisesOnConnectThenJoins) {
    auto promise = service->connect();
    ASSERT_EQ(clients->clients().size(), 1u);
    EXPECT_EQ(client()->url, backend::Environment::tessalineServerUrl());
    // The handshake carries the meta object with the token written as a JSON string.
    EXPECT_EQ(client()->connectMetaJson, kMetaJson);
    // No bind is issued before the handshake completes.
    EXPECT_EQ(client()->pendingBinds(), 0u);

    client()->handshake();
    BindUser expectedUser;
    expectedUser.id = "u1";
    expectedUser.name = "Ann \"A\"";
    expectedUser.role = "presenter";
    // Binds run one after the other: the second is issued only after the first succeeds, and
    // neither onConnect nor a conference comes before both succeed.
    ASSERT_EQ(client()->pendingBinds(), 1u);
    client()->succeedBind();
    ASSERT_EQ(client()->pendingBinds(), 1u);
    EXPECT_EQ(connects, 0);
    EXPECT_EQ(clients->conferences().size(), 0u);
    client()->succeedBind();

    // Two binds of the same record, which carry no token.
    auto binds = client()->binds();
    ASSERT_EQ(binds.size(), 2u);
    for (const auto& bind : binds) {
        EXPECT_EQ(bind.key, "user");
        EXPECT_EQ(bind.valueJson, expectedUser.toJson());
        // The token must not appear in the bound user record, only in the meta object.
        EXPECT_EQ(bind.valueJson.find("tok"), std::string::npos);
    }
    EXPECT_EQ(connects, 1);
    ASSERT_EQ(clients->conferences().size(), 1u);
    EXPECT_EQ(conference()->client, client());
    EXPECT_EQ(conference()->channel(), std::string("/") + kSessionId);
    EXPECT_EQ(conference()->metaJson(), kMetaJson);
    // The promise stays pending between onConnect and the join.
    EXPECT_EQ(promise->state(), State::Pending);

    conference()->succeedJoin();
    EXPECT_EQ(promise->state(), State::Resolved);
    // A successful connect resolves with an empty std::any.
    EXPECT_FALSE(promise->result().has_value());
}

TEST_F(BrindovaScreenShareServiceTest, ConnectRejectsWithTheFirstFailure) {
    // Each case fails one step with the same text. Only in the Join case have both binds passed,
    // so only it raises onConnect, once.
    enum class Step { RefusedHandshake, FirstBind, SecondBind, Join };
    struct Case {
        Step step;
        int expectedConnects;
    };
    for (Case c : {Case{Step::RefusedHandshake, 0}, Case{Step::FirstBind, 0},
                   Case{Step::SecondBind, 0}, Case{Step::Join, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.step));
        // The same service serves all four cases, so connects is reset and each connect makes a
        // new fake client.
        connects = 0;
        auto promise = service->connect();
        const std::string text = "403::Handshake denied";
        if (c.step == Step::RefusedHandshake) {
            client()->refuseHandshake(error(text));
        } else {
            client()->handshake();
            if (c.step == Step::FirstBind) {
                client()->failBind(error(text));
            } else {
                client()->succeedBind();
                if (c.step == Step::SecondBind) {
                    client()->failBind(error(text));
                } else {
                    client()->succeedBind();
                    conference()->failJoin(error(text));
                }
            }
        }
        ASSERT_EQ(promise->state(), State::Rejected);
        EXPECT_EQ(rtc::Exception::describe(promise->error()), text);
        EXPECT_EQ(connects, c.expectedConnects);
        // A failure leaves no bind pending on the client.
        EXPECT_EQ(client()->pendingBinds(), 0u);
    }
    // Only the failed join writes its description to the system log.
    EXPECT_EQ(systemLog->lines(), std::vector<std::string>{"403::Handshake denied"});
}

TEST_F(BrindovaScreenShareServiceTest, ReconnectRepeatsBindsAndJoinAndKeepsTheSettledResult) {
    auto promise = connectFully();
    ASSERT_EQ(promise->state(), State::Resolved);

    // A second handshake on the same client repeats both binds (four in all) and makes a new
    // conference, raising onConnect again. The failed rejoin leaves the first promise Resolved,
    // since it has already settled.
    client()->handshake();
    client()->succeedBind();
    client()->succeedBind();
    EXPECT_EQ(client()->binds().size(), 4u);
    EXPECT_EQ(connects, 2);
    ASSERT_EQ(clients->conferences().size(), 2u);
    conference()->failJoin(error("join failed"));
    EXPECT_EQ(promise->state(), State::Resolved);
}

TEST_F(BrindovaScreenShareServiceTest, RemoteMemberGetsAudioVideoDataConnectionWithIceServers) {
    // TURN credentials are set before initIceServers builds the list, and each connection receives
    // that list, two entries here.
    backend::Environment::setTurnCredentials("turn-user", "turn-secret");
    service->initIceServers();
    connectFully();

    auto connection = announce("peer-1");
    ASSERT_NE(connection, nullptr);
    const auto& streams = connection->streams();
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0]->kind(), rtc::Stream::Kind::Audio);
    EXPECT_EQ(streams[1]->kind(), rtc::Stream::Kind::Video);
    EXPECT_EQ(streams[2]->kind(), rtc::Stream::Kind::Data);
    auto audio = std::dynamic_pointer_cast<rtc::AudioStream>(streams[0]);
    auto video = std::dynamic_pointer_cast<rtc::VideoStream>(streams[1]);
    // Audio and video share the one remote media of this peer.
    ASSERT_NE(audio->remoteMedia(), nullptr);
    // Both media streams point at the same RemoteMedia, which the assertion before checks is not
    // null.
    EXPECT_EQ(audio->remoteMedia(), video->remoteMedia());
    auto channel = dataChannelOf(*connection);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->label(), "screen-share-data");
    EXPECT_TRUE(channel->ordered());
    EXPECT_EQ(connection->iceServers(), service->iceServers());
    EXPECT_EQ(connection->iceServers().size(), 2u);

    auto second = announce("peer-2");
    // Each member gets its own connection, and both are tracked.
    EXPECT_NE(second, connection);
    EXPECT_EQ(service->connectionsSnapshot().size(), 2u);
}

TEST_F(BrindovaScreenShareServiceTest, ConnectionStatesRaiseTheSlots) {
    connectFully();
    auto first = announce("peer-1");
    auto second = announce("peer-2");

    // New, Initializing and Connecting raise nothing; each Connected raises onClientConnected
    // once, giving two.
    for (auto state :
         {ConnectionState::New, ConnectionState::Initializing, ConnectionState::Connecting}) {
        first->setState(state);
    }
    first->setState(ConnectionState::Connected);
    second->setState(ConnectionState::Connected);
    EXPECT_EQ(clientConnects, 2);
    EXPECT_EQ(disconnects, 0);

    // Failing drops the connection before onDisconnect runs.
    bool droppedFirst = false;
    service->setOnDisconnect(rtc::EventCallback::make([&] {
        // The replacement slot samples the open set at the moment it runs, which shows whether
        // first was already removed.
        auto open = service->connectionsSnapshot();
        droppedFirst = std::find(open.begin(), open.end(), first) == open.end();
        ++disconnects;
    }));
    first->setState(ConnectionState::Failing);
    EXPECT_TRUE(droppedFirst);
    EXPECT_EQ(disconnects, 1);
    // Failed and Closed report nothing of their own.
    first->setState(ConnectionState::Failed);
    second->setState(ConnectionState::Closed);
    EXPECT_EQ(disconnects, 1);
    // Closed neither reported nor removed second, so it is still tracked; Closing below both
    // reports and removes it.
    EXPECT_EQ(service->connectionsSnapshot().size(), 1u);

    second->setState(ConnectionState::Closing);
    EXPECT_EQ(disconnects, 2);
    EXPECT_TRUE(service->connectionsSnapshot().empty());
    // The disconnect transitions leave the clientConnects count unchanged.
    EXPECT_EQ(clientConnects, 2);
}

TEST_F(BrindovaScreenShareServiceTest, DataChannelTextBecomesOneMessageAndBinaryIsIgnored) {
    connectFully();
    auto channel = dataChannelOf(*announce("peer-1"));

    rtc::DataChannelMessage binary;
    // A binary message raises nothing, whatever its bytes.
    binary.binary = {0x7b, 0x7d};
    channel->deliver(binary);
    EXPECT_TRUE(messages.empty());

    rtc::DataChannelMessage text;
    text.text = R"({"action":"left-click","posX":0.25,"posY":0.5,"key":0,"orginX":0,"orginY":1,)"
                R"("hasControl":true})";
    channel->deliver(text);
    ASSERT_EQ(messages.size(), 1u);
    // The text entry recorded with this message is empty.
    EXPECT_EQ(texts[0], "");
    EXPECT_EQ(messages[0], ScreenShareMessage::fromJson(*text.text));
    EXPECT_EQ(messages[0].action, "left-click");

    // Text that is no remote-control message still arrives, at its defaults.
    text.text = "garbage";
    channel->deliver(text);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], ScreenShareMessage{});

    // With the slot cleared, delivered text raises nothing and the count stays at two.
    service->setOnMessageReceived(nullptr);
    channel->deliver(text);
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(BrindovaScreenShareServiceTest, DisconnectClosesConnectionsAndResolvesWhenTheClientIsDone) {
    connectFully();
    auto first = announce("peer-1");
    auto second = announce("peer-2");

    // disconnect closes both connections synchronously, then asks the client to disconnect. The
    // promise waits for the client to complete.
    auto promise = service->disconnect();
    EXPECT_TRUE(first->closed());
    EXPECT_TRUE(second->closed());
    // Each close passes Closing, which reports a disconnect.
    EXPECT_EQ(disconnects, 2);
    EXPECT_TRUE(service->connectionsSnapshot().empty());
    EXPECT_EQ(client()->disconnectCalls, 1);
    EXPECT_EQ(promise->state(), State::Pending);
    client()->completeDisconnect();
    EXPECT_EQ(promise->state(), State::Resolved);
}

// This returns null for a pending or rejected start, so a failed start shows as a null assertion
// rather than a bad_any_cast.
std::shared_ptr<LocalScreenMedia> startedMedia(const rtc::PromisePtr& promise) {
    if (promise->state() != State::Resolved) {
        return nullptr;
    }
    return std::any_cast<std::shared_ptr<LocalScreenMedia>>(promise->result());
}

TEST_F(BrindovaScreenShareServiceTest, StartLocalMediaResolvesWithTheStartedScreenMedia) {
    auto promise = service->startLocalMedia(0, false, 1.0, 1.0);
    // Starting local media finishes through the main queue, so queued tasks are run before the
    // promise is read.
    mainQueue->run();
    auto media = startedMedia(promise);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->state(), rtc::LocalMedia::State::Started);

    // Peer connections made from now on send this media.
    connectFully();
    auto connection = announce("peer-1");
    auto video = std::dynamic_pointer_cast<rtc::VideoStream>(connection->streams()[1]);
    auto audio = std::dynamic_pointer_cast<rtc::AudioStream>(connection->streams()[0]);
    EXPECT_EQ(video->localMedia(), media);
    EXPECT_EQ(audio->localMedia(), media);

    // Stop and cleanup take it down (the steps themselves: LocalMediaHolderTest).
    auto stopped = service->stopLocalMedia();
    // Stopping may take several rounds of the queue. The loop ends when the promise settles or run
    // executes nothing, so an empty queue cannot spin it forever.
    while (stopped->state() == State::Pending && mainQueue->run() > 0) {
    }
    EXPECT_EQ(stopped->state(), State::Resolved);
    EXPECT_EQ(media->state(), rtc::LocalMedia::State::Destroyed);
    auto again = service->startLocalMedia(0, false, 1.0, 1.0);
    mainQueue->run();
    auto second = startedMedia(again);
    ASSERT_NE(second, nullptr);
    // cleanup also destroys media that was started again after a stop, once the queue has run.
    service->cleanup();
    mainQueue->run();
    EXPECT_EQ(second->state(), rtc::LocalMedia::State::Destroyed);
    // With no media left, stop resolves at once.
    EXPECT_EQ(service->stopLocalMedia()->state(), State::Resolved);
}

TEST_F(BrindovaScreenShareServiceTest, OperationsBeforeAnySessionSettleAtOnce) {
    EXPECT_EQ(service->stopLocalMedia()->state(), State::Resolved);
    EXPECT_EQ(service->disconnect()->state(), State::Resolved);
    // With no client and no media, each teardown call completes synchronously and none creates a
    // client.
    service->closeConnections();
    service->cleanup();
    EXPECT_TRUE(clients->clients().empty());
    EXPECT_EQ(disconnects, 0);
}

TEST_F(BrindovaScreenShareServiceTest, ConnectWithoutWhatItNeedsRejects) {
    // A null payload makes connect reject before any client is made.
    backend::AuthService::setCurrentPayload(nullptr);
    auto promise = service->connect();
    ASSERT_EQ(promise->state(), State::Rejected);
    EXPECT_EQ(rtc::Exception::describe(promise->error()), sharing::texts::kNoSessionPayload);
    EXPECT_TRUE(clients->clients().empty());
    // Without a client there is nothing to bind on or join with.
    for (const auto& step : {service->bind(), service->joinConference()}) {
        ASSERT_EQ(step->state(), State::Rejected);
        EXPECT_EQ(rtc::Exception::describe(step->error()), sharing::texts::kNoClient);
    }

    auto unfactored = std::make_shared<BrindovaScreenShareService>(nullptr);
    // An empty payload gets past the payload check, so it is the missing factory that rejects.
    backend::AuthService::setCurrentPayload(std::make_shared<backend::AuthPayload>());
    auto noFactory = unfactored->connect();
    ASSERT_EQ(noFactory->state(), State::Rejected);
    EXPECT_EQ(rtc::Exception::describe(noFactory->error()), sharing::texts::kNoClientFactory);
}

TEST_F(BrindovaScreenShareServiceTest, CleanupClosesAndDropsButKeepsConnectSlotsAndIceServers) {
    service->initIceServers();
    const auto iceServers = service->iceServers();
    auto onConnect = service->onConnect();
    auto onClientConnected = service->onClientConnected();
    connectFully();
    auto connection = announce("peer-1");

    service->cleanup();
    EXPECT_TRUE(connection->closed());
    // The client is dropped without a disconnect.
    EXPECT_EQ(client()->disconnectCalls, 0);
    // The connect slots and ICE servers survive cleanup, while onDisconnect, onMessageReceived and
    // the session id are cleared.
    EXPECT_EQ(service->onConnect(), onConnect);
    EXPECT_EQ(service->onClientConnected(), onClientConnected);
    EXPECT_FALSE(service->onDisconnect());
    EXPECT_FALSE(service->onMessageReceived());
    EXPECT_EQ(service->iceServers(), iceServers);
    EXPECT_EQ(service->sessionId(), "");
    // Without a client, disconnect has nothing to wait for.
    EXPECT_EQ(service->disconnect()->state(), State::Resolved);
}

// The session driver ends the session from inside onDisconnect, on the thread that reported the
// state change: the service must not hold its lock while the slot runs.
TEST_F(BrindovaScreenShareServiceTest, OnDisconnectMayEndTheSessionReentrantly) {
    connectFully();
    auto first = announce("peer-1");
    auto second = announce("peer-2");
    // The counter is atomic because the slot runs on mediaThread.
    std::atomic<int> ends{0};
    service->setOnDisconnect(rtc::EventCallback::make([&] {
        ++ends;
        service->disconnect();
        service->stopLocalMedia();
        service->cleanup();
    }));
    // The report comes from a separate thread, as a transport's would. A lock held across the slot
    // would make the nested disconnect hang the join here.
    std::thread mediaThread([&] { first->setState(ConnectionState::Failing); });
    mediaThread.join();
    // Ending the session closes the second connection, whose Closing reports once more from
    // inside the first report; neither deadlocks.
    EXPECT_EQ(ends, 2);
    // The nested teardown closed the second connection and left nothing tracked.
    EXPECT_TRUE(second->closed());
    EXPECT_TRUE(service->connectionsSnapshot().empty());
}

// A close the service asked for settles later, on the transport's thread: by then the session
// driver may have ended the session and started the next one, whose slots it must not reach.
TEST_F(BrindovaScreenShareServiceTest, ConnectionClosedByTheServiceNeverReportsIntoTheNextSession) {
    connectFully();
    auto old = announce("peer-1");
    auto oldChannel = dataChannelOf(*old);
    // holdClose keeps the close from settling until settleClose, which comes after the next
    // session has connected.
    old->holdClose();
    service->disconnect();
    client()->completeDisconnect();
    service->cleanup();
    EXPECT_TRUE(old->closed());

    std::atomic<int> laterDisconnects{0}, laterMessages{0};
    service->setOnDisconnect(rtc::EventCallback::make([&] { ++laterDisconnects; }));
    service->setOnMessageReceived(
        rtc::EventCallback::make([&](const std::any&, const std::any&) { ++laterMessages; }));
    connectFully();
    rtc::DataChannelMessage text;
    text.text = R"({"action":"left-click"})";
    // Text on the old channel and the old close both arrive during the new session, and neither
    // may reach its slots.
    oldChannel->deliver(text);
    old->settleClose();
    EXPECT_EQ(laterDisconnects, 0);
    EXPECT_EQ(laterMessages, 0);

    // The new session's own connections still report.
    auto current = announce("peer-2");
    // The new session's own connection reports both message and disconnect through the new slots.
    dataChannelOf(*current)->deliver(text);
    current->setState(ConnectionState::Failing);
    EXPECT_EQ(laterMessages, 1);
    EXPECT_EQ(laterDisconnects, 1);
}

TEST_F(BrindovaScreenShareServiceTest, HandlersOutliveTheServiceHarmlessly) {
    connectFully();
    auto connection = announce("peer-1");
    auto channel = dataChannelOf(*connection);
    auto conferenceLayer = conference();
    // Dropping the only reference destroys the service, while the connection, channel and
    // conference still hold its handlers.
    service.reset();

    // Destruction cleaned up: the connection was closed.
    EXPECT_TRUE(connection->closed());
    rtc::DataChannelMessage text;
    text.text = "{}";
    channel->deliver(text);
    connection->setState(ConnectionState::Connected);
    // A member announced after destruction gets no connection, and the Connected report above
    // raised nothing.
    EXPECT_EQ(conferenceLayer->announceMember("peer-2"), nullptr);
    EXPECT_EQ(clientConnects, 0);
}

TEST_F(BrindovaScreenShareServiceTest, SlotsMayBeReplacedWhileConnectionsReport) {
    connectFully();
    auto connection = announce("peer-1");
    std::atomic<bool> stop{false};
    // One thread keeps swapping onClientConnected between a counting callback and null while 2000
    // Connected reports read the slot.
    std::thread writer([&] {
        while (!stop) {
            service->setOnClientConnected(rtc::EventCallback::make([this] { ++clientConnects; }));
            service->setOnClientConnected(nullptr);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        connection->setState(ConnectionState::Connected);
    }
    stop = true;
    writer.join();
    // After the race the slot holds what was set last, and a report reaches it exactly once.
    std::atomic<int> afterRace{0};
    // Once the race is over, a set slot is reached exactly once per report and a cleared one not
    // at all.
    service->setOnClientConnected(rtc::EventCallback::make([&] { ++afterRace; }));
    connection->setState(ConnectionState::Connected);
    EXPECT_EQ(afterRace, 1);
    service->setOnClientConnected(nullptr);
    connection->setState(ConnectionState::Connected);
    EXPECT_EQ(afterRace, 1);
}

// Control belongs to the session in which a viewer turned it off: the next connect hands it back.
TEST_F(BrindovaScreenShareServiceTest, EachConnectStartsWithControlOn) {
    connectFully();
    service->setHasControl(false);
    service->disconnect();
    client()->completeDisconnect();
    service->cleanup();
    EXPECT_FALSE(service->hasControl()) << "cleanup leaves control as it was";
    // cleanup cleared the session id, so it is set again before the second connect.
    service->setSessionId(kSessionId);
    connectFully();
    EXPECT_TRUE(service->hasControl());
}

// Members announced without end never take more than the bound of peer connections; the
// conference layer gets none for the rest, and the real viewer's session runs on.
TEST_F(BrindovaScreenShareServiceTest, AnnouncedMembersBeyondTheBoundGetNoConnection) {
    connectFully();
    auto viewer = announce("viewer");
    viewer->setState(ConnectionState::Connecting);
    viewer->setState(ConnectionState::Connected);
    ASSERT_EQ(clientConnects, 1);
    int refused = 0;
    // The viewer holds one place, so maxConnections - 1 invented members get connections and the
    // rest are refused. With the bound of 16 named in the expected log line, 15 are accepted and
    // 585 refused.
    for (int i = 0; i < 600; ++i) {
        if (!announce("invented-" + std::to_string(i))) {
            ++refused;
        }
    }
    EXPECT_EQ(refused, 600 - static_cast<int>(ScreenShareServiceBase::maxConnections - 1));
    // The factory made exactly maxConnections connections, the viewer's included: refused members
    // never reach it.
    EXPECT_EQ(peerConnections->made().size(), ScreenShareServiceBase::maxConnections);
    EXPECT_EQ(service->connectionsSnapshot().size(), ScreenShareServiceBase::maxConnections);
    EXPECT_FALSE(viewer->closed());
    EXPECT_EQ(disconnects, 0);
    const auto lines = systemLog->lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        // The refusal for the last member is logged with its instance id and the number of
        // connections open.
        return line.find(
                   "Refused a peer connection for invented-599: 16 peer connections are "
                   "open.") != std::string::npos;
    }));

    // A connection that ends makes room again.
    auto first =
        std::dynamic_pointer_cast<fakes::FakePeerConnection>(service->connectionsSnapshot().back());
    // Failing the last connection in the snapshot drops it and frees one place, so the next
    // announcement gets a connection.
    first->setState(ConnectionState::Failing);
    EXPECT_NE(announce("late"), nullptr);

    auto channel = dataChannelOf(*viewer);
    // The viewer's connection is untouched by the flood: a message on its channel still reaches
    // onMessageReceived.
    channel->setState(rtc::DataChannelState::Connected);
    channel->deliver(rtc::DataChannelMessage{
        std::string(R"({"action":"left-click","posX":0.5,"posY":0.5})"), {}});
    EXPECT_EQ(messageCount(), 1u);
}

}  // namespace
}  // namespace marv::sharing
