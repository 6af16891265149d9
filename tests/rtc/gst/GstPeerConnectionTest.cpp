#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "rtc/AudioStream.h"
#include "rtc/ConnectionTexts.h"
#include "rtc/DataChannel.h"
#include "rtc/DataStream.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"
#include "rtc/VideoStream.h"
#include "rtc/gst/DescriptionNegotiation.h"
#include "rtc/gst/GstPeerConnectionFactory.h"
#include "rtc/gst/GstPeerConnectionProbe.h"
#include "rtc/gst/PeerLink.h"
#include "rtc/gst/TestMedia.h"

namespace marv::rtc::gst {
namespace {

using namespace std::chrono_literals;
using testing::neverWithin;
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

    // Data only, or the conference layout: audio, video, data; a sharer sends video in the
    // codecs given, a viewer decodes VP8 or (h264Viewer) H.264 only.
    explicit Peer(bool media = false, bool sharer = false,
                  std::vector<VideoCodec> codecs = {VideoCodec::VP8}, bool h264Viewer = false) {
        channel->setOnReceive([this](DataChannel&, const DataChannelMessage& m) {
            std::lock_guard lock(mutex);
            received.push_back(m.text.value_or("<binary>"));
        });
        if (!media) {
            connection = PeerConnection::create({std::make_shared<DataStream>(channel)});
            return;
        }
        if (sharer) {
            local = testing::startedLocalMedia(std::move(codecs));
        }
        remote = testing::initializedRemoteMedia(h264Viewer);
        connection = PeerConnection::create({std::make_shared<AudioStream>(local, remote),
                                             std::make_shared<VideoStream>(local, remote),
                                             std::make_shared<DataStream>(channel)});
    }
    bool got(const std::string& text) {
        std::lock_guard lock(mutex);
        return std::find(received.begin(), received.end(), text) != received.end();
    }
};

bool bothConnected(Peer& a, Peer& b) {
    return waitUntil(
        [&] {
            return a.connection->state() == ConnectionState::Connected &&
                   b.connection->state() == ConnectionState::Connected;
        },
        10s);
}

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

    ASSERT_TRUE(bothConnected(a, b));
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

// A remote-control message sent the instant a channel opens, from either side, is delivered:
// nothing may be lost between webrtcbin's open and our receive handlers.
TEST_F(GstPeerConnectionTest, TextSentTheMomentTheChannelOpensArrives) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Peer a, b;
        for (auto* peer : {&a, &b}) {
            peer->channel->setOnStateChange([](DataChannel& channel) {
                if (channel.state() == DataChannelState::Connected) {
                    channel.send("first from " + std::string(channel.label()));
                }
            });
        }
        PeerLink link(a.connection, b.connection);
        link.trickle();
        ASSERT_TRUE(link.negotiate());
        const std::string first = std::string("first from ") + kLabel;
        EXPECT_TRUE(waitUntil([&] { return a.got(first) && b.got(first); }, 10s));
    }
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
        // Gathering starts with the local description; a loaded machine may take a while.
        30s));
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

// A member that sends candidates without end before any description must not grow the queue that
// waits for it: past the bound they are refused, and the ones held still let the pair connect.
TEST_F(GstPeerConnectionTest, CandidatesHeldBeforeTheDescriptionAreBounded) {
    Peer a;
    Peer b;
    const int sent = 1000;
    int refused = 0;
    for (int i = 0; i < sent; ++i) {
        auto added = b.connection->addIceCandidate(
            *Candidate::fromJson(R"({"sdpCandidateAttribute":"a=candidate:1 1 UDP 1 192.0.2.1 )" +
                                 std::to_string(10000 + i) + R"( typ host","sdpMediaIndex":0})"));
        if (added->state() == Promise::State::Rejected) {
            ++refused;
            EXPECT_EQ(Exception::describe(added->error()),
                      ConnectionTexts::kTooManyPendingCandidates);
        }
    }
    EXPECT_EQ(refused, sent - static_cast<int>(DescriptionNegotiation::maxPendingCandidates));
    // b's real exchange with a still goes through.
    PeerLink link(a.connection, b.connection);
    link.trickle();
    ASSERT_TRUE(link.negotiate());
    EXPECT_TRUE(bothConnected(a, b));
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

// State lines name the connection: its external identifier, or its tie-breaker before it has one.
TEST_F(GstPeerConnectionTest, StateLogLinesNameTheConnection) {
    struct Recorder : LogProvider {
        Recorder() : LogProvider(LogLevel::Debug) {}
        void doLog(const LogEvent& event) override {
            std::lock_guard lock(mutex);
            lines.push_back(event.message);
        }
        bool has(const std::string& line) {
            std::lock_guard lock(mutex);
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    auto recorder = std::make_shared<Recorder>();
    Log::setProvider(recorder);
    Peer named, unnamed;
    named.connection->setExternalId("member-7");
    named.connection->createOffer();
    unnamed.connection->createOffer();
    EXPECT_TRUE(
        waitUntil([&] { return recorder->has("Connection member-7 is Initializing."); }, 10s));
    EXPECT_TRUE(waitUntil(
        [&] {
            return recorder->has("Connection " + unnamed.connection->tieBreaker() +
                                 " is Initializing.");
        },
        10s));
    Log::removeProviders();
}

// A connection that only ever receives what cannot be applied is still under the connect rule:
// it must not sit in New for ever holding its pipeline and remote media.
TEST_F(GstPeerConnectionTest, ConnectionGivenOnlyUnusableSignallingFailsAfterThirtySeconds) {
    struct Case {
        const char* name;
        std::function<void(PeerConnection&)> feed;
    };
    const std::vector<Case> cases{
        {"description without SDP",
         [](PeerConnection& c) {
             c.setRemoteDescription(*SessionDescription::fromJson(R"({"isOffer":true})"));
         }},
        {"unreadable description",
         [](PeerConnection& c) {
             c.setRemoteDescription(SessionDescription(SessionDescription::Type::Offer, "x=1"));
         }},
        {"candidates only",
         [](PeerConnection& c) {
             c.addIceCandidate(*Candidate::fromJson(
                 R"({"sdpCandidateAttribute":"a=candidate:1 1 UDP 2122252543 127.0.0.1 40000 )"
                 R"(typ host","sdpMediaIndex":0})"));
             c.addIceCandidate(*Candidate::fromJson(
                 R"({"sdpCandidateAttribute":"a=end-of-candidates","sdpMediaIndex":0})"));
         }},
    };
    // All at once: the rule's thirty seconds run side by side.
    std::vector<std::unique_ptr<Peer>> peers;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        peers.push_back(std::make_unique<Peer>(true, false));
        c.feed(*peers.back()->connection);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto& connection = *peers[i]->connection;
        ASSERT_TRUE(waitUntil([&] { return connection.state() == ConnectionState::Failed; }, 45s));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 29s);
        try {
            std::rethrow_exception(connection.error());
        } catch (const Exception& e) {
            EXPECT_EQ(e.code(), ConnectionTexts::kConnectivityTimeoutCode);
        }
    }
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

    ASSERT_TRUE(bothConnected(sharer, viewer));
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
    EXPECT_TRUE(neverWithin(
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
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = now - gone;
    // Never before 15 s of silence, counted from the last packet (RTCP comes every few seconds,
    // so that may be well before the viewer vanished).
    const auto silence = std::chrono::milliseconds(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() -
        GstPeerConnectionProbe::lastReceiveMs(
            *std::dynamic_pointer_cast<GstPeerConnection>(sharer.connection)));
    EXPECT_GE(silence, 15s);
    // The rule's 15 s, its 500 ms check and the time the failure takes to be seen. The exact
    // bound is the virtual-clock test's (ConnectionStateMachineTest); here room for a loaded
    // machine, still well short of the 30 s connect rule.
    EXPECT_LE(elapsed, 15s + support::scaled(8s));
    EXPECT_TRUE(states.saw(ConnectionState::Failing));
    try {
        std::rethrow_exception(sharer.connection->error());
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), ConnectionTexts::kDeadStream);
    }
}

// Threads of this process whose name starts with `prefix` and ends with `suffix`.
int threadsNamed(const std::string& prefix, const std::string& suffix) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        if (name.size() >= prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            ++count;
        }
    }
    return count;
}

// A finished connection gives its pipeline back: webrtcbin's ICE thread ends with webrtcbin, so
// one left per connection would show a pipeline kept alive (a session's media, tens of MB).
TEST_F(GstPeerConnectionTest, ClosedConnectionsLeaveNoIceThreadBehind) {
    const int before = threadsNamed("webrtcbin", ":ice");
    for (int round = 0; round < 2; ++round) {
        auto sharer = std::make_unique<Peer>(true, true);
        auto viewer = std::make_unique<Peer>(true, false);
        {
            PeerLink link(sharer->connection, viewer->connection);
            link.trickle();
            ASSERT_TRUE(link.negotiate());
        }
        ASSERT_TRUE(bothConnected(*sharer, *viewer));
        EXPECT_EQ(threadsNamed("webrtcbin", ":ice"), before + 2);
        sharer->connection->close();
        viewer->connection->close();
        ASSERT_TRUE(waitUntil(
            [&] {
                return sharer->connection->state() == ConnectionState::Closed &&
                       viewer->connection->state() == ConnectionState::Closed;
            },
            10s));
        sharer.reset();
        viewer.reset();
        EXPECT_TRUE(waitUntil([&] { return threadsNamed("webrtcbin", ":ice") == before; }, 10s))
            << threadsNamed("webrtcbin", ":ice") - before << " ICE threads left after round "
            << round;
    }
}

// The NAL unit types of an Annex B access unit, in order; empty when it is not Annex B.
std::vector<int> nalTypes(const std::vector<std::uint8_t>& unit) {
    std::vector<int> types;
    std::size_t i = 0;
    while (i + 3 <= unit.size()) {
        const bool start3 = unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1;
        if (start3 && i + 3 < unit.size()) {
            types.push_back(unit[i + 3] & 0x1F);
            i += 3;
        } else {
            ++i;
        }
    }
    if (unit.size() < 4 || !(unit[0] == 0 && unit[1] == 0 && (unit[2] == 1 || unit[3] == 1))) {
        return {};
    }
    return types;
}

struct CodecCase {
    const char* name;
    std::vector<VideoCodec> sharerCodecs;
    bool h264Viewer;
    bool sharerOffers;
};

void PrintTo(const CodecCase& c, std::ostream* out) {
    *out << c.name;
}

class VideoCodecChoiceTest : public GstPeerConnectionTest,
                             public ::testing::WithParamInterface<CodecCase> {};

// The sharer encodes VP8 and H.264 and sends the one the viewer accepts, whoever offers; the
// other codec is never encoded. Payload numbers follow the peer: an H.264-only viewer numbers
// H.264 96, where the sharer's own offer has it at 97.
TEST_P(VideoCodecChoiceTest, SendsTheCodecThePeerAccepts) {
    const auto& param = GetParam();
    Peer sharer(true, true, param.sharerCodecs), viewer(true, false, {}, param.h264Viewer);
    auto offerer = param.sharerOffers ? sharer.connection : viewer.connection;
    auto answerer = param.sharerOffers ? viewer.connection : sharer.connection;
    PeerLink link(offerer, answerer);
    link.trickle();
    std::string offerJson, answerJson;
    ASSERT_TRUE(link.negotiate(&offerJson, &answerJson));
    const auto offer = *SessionDescription::fromJson(offerJson)->sdp();
    const auto answer = *SessionDescription::fromJson(answerJson)->sdp();
    if (param.sharerOffers) {
        EXPECT_NE(offer.find("a=rtpmap:96 VP8/90000"), std::string::npos) << offer;
        EXPECT_NE(offer.find("a=rtpmap:97 H264/90000"), std::string::npos) << offer;
        EXPECT_NE(offer.find("packetization-mode=1"), std::string::npos) << offer;
        EXPECT_NE(offer.find("profile-level-id=42e01f"), std::string::npos) << offer;
    }
    const bool expectH264 = param.h264Viewer;
    EXPECT_EQ(answer.find(expectH264 ? "VP8/90000" : "H264/90000"), std::string::npos) << answer;
    if (expectH264 && !param.sharerOffers) {
        EXPECT_NE(answer.find("a=rtpmap:96 H264/90000"), std::string::npos) << answer;
    }
    ASSERT_TRUE(bothConnected(sharer, viewer));

    if (!expectH264) {
        ASSERT_TRUE(shareUntilDecoded(sharer, viewer, 320, 240, 0xFFE07020)) << answer;
        EXPECT_EQ(sharer.local->forcedKeyFrames(VideoCodec::H264), 0);
        return;
    }
    auto received = viewer.remote->h264();
    ASSERT_TRUE(received);
    ASSERT_TRUE(waitUntil(
        [&] {
            sharer.local->source()->raise(320, 240, 0xFF2060C0);
            return received->frames().size() >= 3;
        },
        10s));
    EXPECT_EQ(sharer.local->forcedKeyFrames(VideoCodec::VP8), 0);
    // The first access unit is an IDR with its parameter sets in front, in Annex B form.
    const auto frames = received->frames();
    const auto first = nalTypes(*frames.front().data);
    EXPECT_TRUE(frames.front().keyFrame);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0], 7);
    EXPECT_EQ(first[1], 8);
    EXPECT_NE(std::find(first.begin(), first.end(), 5), first.end());
    for (const auto& frame : frames) {
        EXPECT_FALSE(nalTypes(*frame.data).empty());
    }
    EXPECT_FALSE(frames.back().keyFrame);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoCodecChoiceTest,
    ::testing::Values(
        CodecCase{"Vp8ViewerAnswers", {VideoCodec::VP8, VideoCodec::H264}, false, true},
        CodecCase{"Vp8ViewerOffers", {VideoCodec::VP8, VideoCodec::H264}, false, false},
        CodecCase{"H264ViewerAnswers", {VideoCodec::VP8, VideoCodec::H264}, true, true},
        CodecCase{"H264ViewerOffers", {VideoCodec::VP8, VideoCodec::H264}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture loss indication from the viewer makes the sharer's encoder write a keyframe; a
// stream of them (a peer asks once per RTCP interval while it waits) makes at most one per
// 500 ms.
TEST_F(GstPeerConnectionTest, PeerKeyFrameRequestsReachTheEncoderDebounced) {
    Peer sharer(true, true), viewer(true, false);
    PeerLink link(sharer.connection, viewer.connection);
    link.trickle();
    ASSERT_TRUE(link.negotiate());
    ASSERT_TRUE(bothConnected(sharer, viewer));
    ASSERT_TRUE(shareUntilDecoded(sharer, viewer, 160, 120, 0xFF00FF00));
    auto gstViewer = std::dynamic_pointer_cast<GstPeerConnection>(viewer.connection);
    ASSERT_TRUE(gstViewer);

    // Past the debounce window of the keyframe that started the stream.
    std::this_thread::sleep_for(600ms);
    const int before = sharer.local->forcedKeyFrames(VideoCodec::VP8);
    GstPeerConnectionProbe::requestKeyFrameFromPeer(*gstViewer);
    ASSERT_TRUE(waitUntil(
        [&] {
            sharer.local->source()->raise(160, 120, 0xFF00FF00);
            return sharer.local->forcedKeyFrames(VideoCodec::VP8) > before;
        },
        5s));

    const int burstStart = sharer.local->forcedKeyFrames(VideoCodec::VP8);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 2s) {
        GstPeerConnectionProbe::requestKeyFrameFromPeer(*gstViewer);
        sharer.local->source()->raise(160, 120, 0xFF00FF00);
        std::this_thread::sleep_for(20ms);
    }
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    const int forced = sharer.local->forcedKeyFrames(VideoCodec::VP8) - burstStart;
    EXPECT_GE(forced, 1);
    EXPECT_LE(forced, elapsedMs / 500 + 1);
}

}  // namespace
}  // namespace marv::rtc::gst
