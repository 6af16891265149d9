#include <gtest/gtest.h>

#include "rtc/AudioStream.h"
#include "rtc/ConnectionTexts.h"
#include "rtc/DataChannel.h"
#include "rtc/DataStream.h"
#include "rtc/Exception.h"
#include "rtc/VideoStream.h"
#include "rtc/gst/GstPeerConnectionFactory.h"
#include "rtc/gst/PeerLink.h"
#include "rtc/gst/TestMedia.h"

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

    std::shared_ptr<testing::TestLocalMedia> local;
    std::shared_ptr<testing::TestRemoteMedia> remote;

    // Data only, or the conference layout: audio, video, data; a sharer sends video.
    explicit Peer(bool media = false, bool sharer = false) {
        channel->setOnReceive([this](DataChannel&, const DataChannelMessage& m) {
            std::lock_guard lock(mutex);
            received.push_back(m.text.value_or("<binary>"));
        });
        if (!media) {
            connection = PeerConnection::create({std::make_shared<DataStream>(channel)});
            return;
        }
        if (sharer) {
            local = testing::startedLocalMedia();
        }
        remote = testing::initializedRemoteMedia();
        connection = PeerConnection::create({std::make_shared<AudioStream>(local, remote),
                                             std::make_shared<VideoStream>(local, remote),
                                             std::make_shared<DataStream>(channel)});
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

    ASSERT_TRUE(waitUntil(
        [&] {
            return a.connection->state() == ConnectionState::Connected &&
                   b.connection->state() == ConnectionState::Connected;
        },
        10s));
    EXPECT_EQ(aStates.states(), (std::vector<ConnectionState>{ConnectionState::Initializing,
                                                              ConnectionState::Connecting,
                                                              ConnectionState::Connected}));
    ASSERT_TRUE(waitUntil(
        [&] {
            return a.channel->state() == DataChannelState::Connected &&
                   b.channel->state() == DataChannelState::Connected;
        },
        10s));
    EXPECT_TRUE(a.channel->send(std::string("{\"action\":\"move\"}")));
    EXPECT_TRUE(b.channel->send(std::string("caf\xc3\xa9")));
    EXPECT_TRUE(
        waitUntil([&] { return b.got("{\"action\":\"move\"}") && a.got("caf\xc3\xa9"); }, 5s));

    // Closing one side: Closing then Closed there, and the other side leaves Connected.
    a.connection->close();
    ASSERT_TRUE(waitUntil([&] { return a.connection->state() == ConnectionState::Closed; }, 5s));
    auto states = aStates.states();
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[states.size() - 2], ConnectionState::Closing);
    EXPECT_EQ(a.channel->state(), DataChannelState::Closed);
    EXPECT_TRUE(
        waitUntil([&] { return b.connection->state() != ConnectionState::Connected; }, 20s));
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
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return !early.empty();
        },
        10s));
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
            return a.connection->setRemoteDescription(
                *SessionDescription::fromJson(answer.toJson()));
        })
        ->then([&](const std::any&) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered.load(); }, 10s));
    EXPECT_TRUE(waitUntil(
        [&] {
            return a.connection->state() == ConnectionState::Connected &&
                   b.connection->state() == ConnectionState::Connected;
        },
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

// Raises frames of one colour until the far end shows a decoded one (or the deadline passes).
bool shareUntilDecoded(Peer& sharer, Peer& viewer, int width, int height, std::uint32_t argb) {
    return waitUntil(
        [&] {
            sharer.local->source()->raise(width, height, argb);
            auto frame = viewer.remote->viewSink()->latestFrame();
            return frame && frame->width() == width && frame->height() == height;
        },
        10s);
}

TEST_F(GstPeerConnectionTest, SharesVp8VideoDecodedAtTheFarEnd) {
    Peer sharer(true, true), viewer(true, false);
    PeerLink link(sharer.connection, viewer.connection);
    link.trickle();
    std::string offerJson;
    ASSERT_TRUE(link.negotiate(&offerJson));
    // Audio, video, data in stream order; Opus states its two channels.
    const auto sdp = *SessionDescription::fromJson(offerJson)->sdp();
    const auto audio = sdp.find("m=audio"), video = sdp.find("m=video"),
               data = sdp.find("m=application");
    EXPECT_TRUE(audio < video && video < data && data != std::string::npos) << sdp;
    EXPECT_NE(sdp.find("OPUS/48000/2"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("VP8/90000"), std::string::npos) << sdp;

    ASSERT_TRUE(waitUntil(
        [&] {
            return sharer.connection->state() == ConnectionState::Connected &&
                   viewer.connection->state() == ConnectionState::Connected;
        },
        10s));
    // 0xAARRGGBB: a saturated orange survives VP8's 4:2:0 sampling on a flat picture.
    ASSERT_TRUE(shareUntilDecoded(sharer, viewer, 320, 240, 0xFFE07020));
    auto frame = viewer.remote->viewSink()->latestFrame();
    const std::uint8_t* centre = frame->planeData(0) + 120 * frame->planeStride(0) + 160 * 4;
    EXPECT_NEAR(centre[2], 0xE0, 12);
    EXPECT_NEAR(centre[1], 0x70, 12);
    EXPECT_NEAR(centre[0], 0x20, 12);

    // A new size reaches the viewer too (the encoder restarts with a keyframe).
    EXPECT_TRUE(shareUntilDecoded(sharer, viewer, 640, 360, 0xFF2060C0));
}

TEST_F(GstPeerConnectionTest, PeerThatStopsDeadFailsTheConnectionAboutFifteenSecondsLater) {
    Peer sharer(true, true);
    auto viewer = std::make_unique<Peer>(true, false);
    StateLog states(*sharer.connection);
    {
        PeerLink link(sharer.connection, viewer->connection);
        link.trickle();
        ASSERT_TRUE(link.negotiate());
    }
    ASSERT_TRUE(
        waitUntil([&] { return sharer.connection->state() == ConnectionState::Connected; }, 10s));
    ASSERT_TRUE(shareUntilDecoded(sharer, *viewer, 160, 120, 0xFF00FF00));

    // A live peer is never taken for dead, even when no frame is raised for longer than the rule:
    // RTCP keeps both transports busy.
    EXPECT_FALSE(waitUntil(
        [&] {
            return sharer.connection->state() != ConnectionState::Connected ||
                   viewer->connection->state() != ConnectionState::Connected;
        },
        17s));

    // The viewer vanishes without a word: no channel close, no SCTP shutdown.
    viewer.reset();
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        waitUntil([&] { return sharer.connection->state() == ConnectionState::Failed; }, 25s));
    const auto elapsed = std::chrono::steady_clock::now() - gone;
    EXPECT_GE(elapsed, 9s);
    EXPECT_LE(elapsed, 17s);
    EXPECT_TRUE(states.saw(ConnectionState::Failing));
    try {
        std::rethrow_exception(sharer.connection->error());
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), ConnectionTexts::kDeadStream);
    }
}

}  // namespace
}  // namespace marv::rtc::gst
