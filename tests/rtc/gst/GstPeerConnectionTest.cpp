#include <gtest/gtest.h>

#include "rtc/ConnectionTexts.h"
#include "rtc/DataChannel.h"
#include "rtc/DataStream.h"
#include "rtc/Exception.h"
#include "rtc/gst/GstPeerConnectionFactory.h"
#include "rtc/gst/PeerLink.h"

namespace marv::rtc::gst {
namespace {

using namespace std::chrono_literals;
using testing::PeerLink;
using testing::StateLog;
using testing::waitUntil;

constexpr const char* kLabel = "screen-share-data";

struct Peer {
    std::shared_ptr<DataChannel> channel = std::make_shared<DataChannel>(kLabel);
    std::mutex mutex;
    std::vector<std::string> received;
    PeerConnectionPtr connection;

    Peer() {
        channel->setOnReceive([this](DataChannel&, const DataChannelMessage& m) {
            std::lock_guard lock(mutex);
            received.push_back(m.text.value_or("<binary>"));
        });
        connection = PeerConnection::create({std::make_shared<DataStream>(channel)});
    }
    bool got(const std::string& text) {
        std::lock_guard lock(mutex);
        return std::find(received.begin(), received.end(), text) != received.end();
    }
};

class GstPeerConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        GstPeerConnection::Options options;
        options.loopbackOnly = true;
        PeerConnectionFactory::install(std::make_shared<GstPeerConnectionFactory>(options));
    }
    void TearDown() override { PeerConnectionFactory::install(nullptr); }
};

TEST_F(GstPeerConnectionTest, ConnectsOverJsonFormsAndExchangesTextBothWays) {
    Peer a, b;
    StateLog aStates(*a.connection), bStates(*b.connection);
    PeerLink link(a.connection, b.connection);
    link.trickle();
    std::string offerJson, answerJson;
    ASSERT_TRUE(link.negotiate(&offerJson, &answerJson));

    // Tie-breakers: present, different, and carried by the descriptions of their own side.
    EXPECT_NE(a.connection->tieBreaker(), b.connection->tieBreaker());
    auto offer = SessionDescription::fromJson(offerJson);
    auto answer = SessionDescription::fromJson(answerJson);
    ASSERT_TRUE(offer && answer);
    EXPECT_TRUE(offer->isOffer());
    EXPECT_EQ(answer->type(), SessionDescription::Type::Answer);
    EXPECT_EQ(offer->tieBreaker(), a.connection->tieBreaker());
    EXPECT_EQ(answer->tieBreaker(), b.connection->tieBreaker());
    EXPECT_NE(offerJson.find("IN IP4 127.0.0.1\\r\\n"), std::string::npos);
    EXPECT_TRUE(offer->sessionId().has_value());

    ASSERT_TRUE(waitUntil([&] { return a.connection->state() == ConnectionState::Connected &&
                                       b.connection->state() == ConnectionState::Connected; },
                          10s));
    EXPECT_EQ(aStates.states(),
              (std::vector<ConnectionState>{ConnectionState::Initializing, ConnectionState::Connecting,
                                            ConnectionState::Connected}));
    ASSERT_TRUE(waitUntil([&] { return a.channel->state() == DataChannelState::Connected &&
                                       b.channel->state() == DataChannelState::Connected; },
                          10s));
    EXPECT_TRUE(a.channel->send(std::string("{\"action\":\"move\"}")));
    EXPECT_TRUE(b.channel->send(std::string("caf\xc3\xa9")));
    EXPECT_TRUE(waitUntil([&] { return b.got("{\"action\":\"move\"}") && a.got("caf\xc3\xa9"); }, 5s));

    // Closing one side: Closing then Closed there, and the other side leaves Connected.
    a.connection->close();
    ASSERT_TRUE(waitUntil([&] { return a.connection->state() == ConnectionState::Closed; }, 5s));
    auto states = aStates.states();
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[states.size() - 2], ConnectionState::Closing);
    EXPECT_EQ(a.channel->state(), DataChannelState::Closed);
    EXPECT_TRUE(waitUntil([&] { return b.connection->state() != ConnectionState::Connected; }, 20s));
}

TEST_F(GstPeerConnectionTest, CandidateGivenBeforeDescriptionStillConnects) {
    Peer a, b;
    std::mutex mutex;
    std::vector<Candidate> early;
    a.connection->addLocalCandidateHandler([&](PeerConnection&, const Candidate& c) {
        std::lock_guard lock(mutex);
        early.push_back(*Candidate::fromJson(c.toJson()));
    });
    b.connection->addLocalCandidateHandler([&](PeerConnection&, const Candidate& c) {
        a.connection->addIceCandidate(*Candidate::fromJson(c.toJson()));
    });

    std::optional<SessionDescription> offer;
    a.connection->createOffer()->then([&](const std::any& v) {
        offer = std::any_cast<SessionDescription>(v);
        a.connection->setLocalDescription(*offer);
    });
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return !early.empty();
    }, 10s));
    {
        std::lock_guard lock(mutex);
        for (const auto& c : early) {
            b.connection->addIceCandidate(c);
        }
    }
    std::atomic<bool> answered = false;
    b.connection->setRemoteDescription(*SessionDescription::fromJson(offer->toJson()))
        ->thenChain([&](const std::any&) { return b.connection->createAnswer(); })
        ->thenChain([&](const std::any& v) {
            auto answer = std::any_cast<SessionDescription>(v);
            b.connection->setLocalDescription(answer);
            return a.connection->setRemoteDescription(*SessionDescription::fromJson(answer.toJson()));
        })
        ->then([&](const std::any&) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered.load(); }, 10s));
    EXPECT_TRUE(waitUntil([&] { return a.connection->state() == ConnectionState::Connected &&
                                       b.connection->state() == ConnectionState::Connected; },
                          10s));
}

TEST_F(GstPeerConnectionTest, UnreachablePeerFailsAfterThirtySecondsWithCode110005) {
    Peer a, b;
    StateLog aStates(*a.connection);
    PeerLink link(a.connection, b.connection);  // no trickle: no candidate ever arrives
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(link.negotiate());
    ASSERT_TRUE(waitUntil([&] { return a.connection->state() == ConnectionState::Failed; }, 40s));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 29s);
    EXPECT_TRUE(aStates.saw(ConnectionState::Failing));
    EXPECT_FALSE(aStates.saw(ConnectionState::Connected));
    try {
        std::rethrow_exception(a.connection->error());
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), ConnectionTexts::kConnectivityTimeoutCode);
        EXPECT_EQ(std::string(e.what()), ConnectionTexts::kConnectivityTimeout);
    }
    EXPECT_EQ(a.channel->state(), DataChannelState::Failed);
}

}  // namespace
}  // namespace marv::rtc::gst
