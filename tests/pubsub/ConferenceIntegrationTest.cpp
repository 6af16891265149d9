/*
 * Drives the pub/sub client and conference end to end against an in-process HTTPS Bayeux server,
 * with the gst peer connection factory limited to loopback, so the real HTTP client, long-polling
 * and data channels all run. Join callbacks and data channel messages arrive on other threads, so
 * each Side records them under its own mutex while the test thread polls with waitUntil. The
 * fixture installs the process-wide peer connection factory in SetUp and removes it in TearDown
 * after closing every connection that start recorded. The standalone tests cover held-poll expiry,
 * the re-handshake after a dropped poll, and long-polls tunnelled through a CONNECT proxy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "net/QtHttpClient.h"
#include "pubsub/BayeuxClientFactory.h"
#include "rtc/DataChannel.h"
#include "rtc/DataStream.h"
#include "rtc/Exception.h"
#include "rtc/PeerConnection.h"
#include "rtc/gst/GstPeerConnectionFactory.h"
#include "servers/BayeuxHttpsServer.h"
#include "servers/LoopbackConnectProxy.h"
#include "support/ScopedEnvironment.h"
#include "support/TestTime.h"

namespace marv::pubsub {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMeta = R"({"token":"integration"})";
const std::string kChannel = "/tenant/meeting/screenshare";

// Checks the condition every 20 ms until the scaled deadline passes, then checks once more so a
// condition that turns true during the last sleep still counts; an unscaled 10s allows about 500
// checks before that final one.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + support::scaled(deadline);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// One conference member over the real client, real HTTPS and real peer connections.
struct Side {
    std::shared_ptr<Client> client;
    std::shared_ptr<Conference> conference;
    // Guards every field below it, which the conference's callbacks write from other threads;
    // client and conference are set in start on the test thread before connect is called.
    std::mutex mutex;
    std::vector<rtc::PeerConnectionPtr> connections;
    std::vector<std::shared_ptr<rtc::DataChannel>> channels;
    std::vector<std::string> received;
    bool joined = false;
    std::string failure;

    // Returns a copy taken under the lock, so the caller can keep using the connection after the
    // lock is released; null until the first remote member has asked for a connection.
    rtc::PeerConnectionPtr first() {
        std::lock_guard lock(mutex);
        return connections.empty() ? nullptr : connections.front();
    }
    std::shared_ptr<rtc::DataChannel> channel() {
        std::lock_guard lock(mutex);
        return channels.empty() ? nullptr : channels.front();
    }
    // Matches whole messages exactly, not substrings.
    bool got(const std::string& text) {
        std::lock_guard lock(mutex);
        return std::find(received.begin(), received.end(), text) != received.end();
    }
    bool isJoined() {
        std::lock_guard lock(mutex);
        return joined;
    }
};

class ConferenceIntegrationTest : public ::testing::Test {
protected:
    // The factory must be installed before any client exists, because the conference asks it for
    // peer connections as soon as a member appears; the HTTP client trusts the test server's own
    // CA certificate on top of its defaults.
    void SetUp() override {
        rtc::gst::GstPeerConnection::Options options;
        options.loopbackOnly = true;
        rtc::PeerConnectionFactory::install(
            std::make_shared<rtc::gst::GstPeerConnectionFactory>(options));
        net::QtHttpClient::Options httpOptions;
        httpOptions.extraCaCertificatesPem = {server.caCertificatePem()};
        http = std::make_shared<net::QtHttpClient>(httpOptions);
        factory = std::make_shared<BayeuxClientFactory>(http);
    }
    // Connections are closed before the factory is uninstalled, so none outlives the factory that
    // made it.
    void TearDown() override {
        for (auto* side : {&a, &b}) {
            for (const auto& connection : side->connections) {
                connection->close();
            }
        }
        rtc::PeerConnectionFactory::install(nullptr);
    }

    // Connects first and joins only from the connect callback, since joining needs a handshaken
    // client. The raw Side pointer is safe to capture because both Sides are fixture members that
    // outlive the clients.
    void start(Side& side) {
        side.client = factory->createClient(server.url());
        side.conference = factory->createConference(side.client);
        Side* s = &side;
        side.client->connect(kMeta, [s] {
            s->conference->join(
                kChannel, kMeta,
                [s] {
                    std::lock_guard lock(s->mutex);
                    s->joined = true;
                },
                [s](std::exception_ptr e) {
                    std::lock_guard lock(s->mutex);
                    s->failure = rtc::Exception::describe(e);
                },
                [s](const Member&) -> rtc::PeerConnectionPtr {
                    auto channel = std::make_shared<rtc::DataChannel>("screen-share-data");
                    channel->setOnReceive([s](rtc::DataChannel&, const rtc::DataChannelMessage& m) {
                        std::lock_guard lock(s->mutex);
                        // Binary messages are recorded as a placeholder so they still show up in
                        // received.
                        s->received.push_back(m.text.value_or("<binary>"));
                    });
                    auto connection =
                        rtc::PeerConnection::create({std::make_shared<rtc::DataStream>(channel)});
                    std::lock_guard lock(s->mutex);
                    s->connections.push_back(connection);
                    s->channels.push_back(channel);
                    return connection;
                });
        });
    }

    // Declared before the clients' holders, so it is destroyed after them and is still serving
    // while they shut down.
    servers::BayeuxHttpsServer server;
    std::shared_ptr<net::QtHttpClient> http;
    std::shared_ptr<BayeuxClientFactory> factory;
    Side a, b;
};

TEST_F(ConferenceIntegrationTest, TwoClientsReachConnectedAndExchangeTextOnTheDataChannel) {
    // A must have joined before B starts, so A is already a member when B arrives; the
    // offer/answer check further down depends on this order.
    start(a);
    ASSERT_TRUE(waitUntil([&] { return a.isJoined(); }, 10s)) << a.failure;
    start(b);
    ASSERT_TRUE(waitUntil([&] { return b.isJoined(); }, 10s)) << b.failure;

    ASSERT_TRUE(waitUntil(
        [&] {
            auto x = a.first(), y = b.first();
            return x && y && x->state() == rtc::ConnectionState::Connected &&
                   y->state() == rtc::ConnectionState::Connected;
        },
        20s));
    // The preceding wait ensures both sides have made a connection, and with it a channel, so
    // channel() is not null here.
    ASSERT_TRUE(waitUntil(
        [&] {
            return a.channel()->state() == rtc::DataChannelState::Connected &&
                   b.channel()->state() == rtc::DataChannelState::Connected;
        },
        10s));
    // send reports whether the message was accepted for sending; delivery is checked by the wait
    // that follows.
    EXPECT_TRUE(a.channel()->send(std::string(R"({"action":"move","posX":0.5})")));
    EXPECT_TRUE(b.channel()->send(std::string("pong")));
    EXPECT_TRUE(
        waitUntil([&] { return b.got(R"({"action":"move","posX":0.5})") && a.got("pong"); }, 5s));

    // The member that was there first offered; the newcomer answered.
    EXPECT_TRUE(a.first()->localDescription()->isOffer());
    EXPECT_FALSE(b.first()->localDescription()->isOffer());

    // Every POST carried the three query items.
    for (const auto& request : server.http().requests()) {
        EXPECT_EQ(request.queryItem("src"), "mac");
        EXPECT_EQ(request.queryItem("AspxAutoDetectCookieSupport"), "1");
        EXPECT_EQ(request.queryItem("token").value_or("").size(), 8u);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
}

TEST_F(ConferenceIntegrationTest, RefusedHandshakeReachesTheFailureAction) {
    // Every handshake is refused with the given code; the failure text must carry that code.
    server.bayeux().refuseHandshakes(801);
    auto client = factory->createClient(server.url());
    std::mutex mutex;
    std::string failure;
    client->connect(
        kMeta, [] { ADD_FAILURE() << "connected"; },
        [&](std::exception_ptr e) {
            std::lock_guard lock(mutex);
            failure = rtc::Exception::describe(e);
        });
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return !failure.empty();
        },
        10s));
    EXPECT_NE(failure.find("801"), std::string::npos);
    // Exactly one request: a refused handshake is reported to the failure action and not retried.
    EXPECT_EQ(server.http().requestCount(), 1u);
}

// The real client against the HTTPS server's own timing: held polls are answered empty after the
// hold time and polled again; a poll whose connection the server drops breaks the stream, and the
// client handshakes again with its last identifiers.
TEST(BayeuxHttpsServerTest, HeldPollsExpireAndADroppedPollMakesTheClientHandshakeAgain) {
    // Held polls are answered empty after 200 ms, so four /meta/connect messages arrive quickly
    // while connects stays at 1: an empty reply is not a new connection.
    servers::BayeuxHttpsServer server(servers::BayeuxServer::Options{200ms});
    net::QtHttpClient::Options httpOptions;
    httpOptions.extraCaCertificatesPem = {server.caCertificatePem()};
    BayeuxClientFactory factory(std::make_shared<net::QtHttpClient>(httpOptions));
    auto client = factory.createClient(server.url());
    std::atomic<int> connects{0};
    std::atomic<int> broken{0};
    client->addStreamFailureHandler([&] { ++broken; });
    client->connect(kMeta, [&] { ++connects; });

    auto count = [&](const std::string& channel) {
        int n = 0;
        for (const auto& m : server.bayeux().received()) {
            n += m.value("channel", "") == channel ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return count("/meta/connect") >= 4; }, 10s));
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(broken, 0);

    // Waits until a poll is actually held, so breakPolls drops a request that is in flight.
    ASSERT_TRUE(waitUntil([&] { return server.bayeux().heldPolls() == 1; }, 5s));
    // The client id before the break must come back in the re-handshake's "zorv.lcid" extension,
    // while the client receives a new id.
    const std::string before = client->clientId();
    server.bayeux().breakPolls();
    ASSERT_TRUE(waitUntil([&] { return connects == 2; }, 10s));
    EXPECT_EQ(broken, 1);
    nlohmann::json rehandshake;
    // Keeps the last handshake seen, which is the re-handshake.
    for (const auto& m : server.bayeux().received()) {
        if (m.value("channel", "") == "/meta/handshake") {
            rehandshake = m;
        }
    }
    EXPECT_EQ(rehandshake["ext"]["zorv.lcid"], before);
    EXPECT_NE(client->clientId(), before);
    client->disconnect([] {});
}

// With https_proxy set, the handshake and the long-polls go through the proxy's CONNECT tunnel
// ("proxied.test" is a name only the proxy resolves), with the server's certificate verified.
TEST(BayeuxHttpsServerTest, LongPollsGoThroughTheUsersProxy) {
    // The same 200 ms hold time; the client reaches the server only through the proxy.
    servers::BayeuxHttpsServer server(servers::BayeuxServer::Options{200ms});
    servers::LoopbackConnectProxy proxy;
    // Restores the environment when the test ends, so the proxy variables do not leak into other
    // tests.
    support::ScopedEnvironment environment;
    environment.set("https_proxy", proxy.url());
    // http_proxy and no_proxy are emptied so that only https_proxy decides the route.
    environment.set("http_proxy", "");
    environment.set("no_proxy", "");
    net::QtHttpClient::Options httpOptions;
    httpOptions.extraCaCertificatesPem = {server.caCertificatePem()};
    BayeuxClientFactory factory(std::make_shared<net::QtHttpClient>(httpOptions));
    const std::string target = "proxied.test:" + std::to_string(server.http().port());
    std::string url = server.url();
    // Swaps the server's host and port in the URL for "proxied.test" with the same port, a name
    // the client cannot reach directly.
    url.replace(url.find(server.http().hostPort()), server.http().hostPort().size(), target);
    auto client = factory.createClient(url);
    std::atomic<int> connects{0};
    client->connect(kMeta, [&] { ++connects; });
    ASSERT_TRUE(waitUntil(
        [&] {
            int polls = 0;
            for (const auto& m : server.bayeux().received()) {
                polls += m.value("channel", "") == "/meta/connect" ? 1 : 0;
            }
            return polls >= 2;
        },
        10s));
    EXPECT_EQ(connects, 1);
    // Each CONNECT the proxy received must name that target, which shows that every request went
    // through the tunnel.
    const auto targets = proxy.targets();
    ASSERT_FALSE(targets.empty());
    for (const auto& named : targets) {
        EXPECT_EQ(named, target);
    }
    client->disconnect([] {});
}

}  // namespace
}  // namespace marv::pubsub
