/*
 * Tests SignallingConference over a real BayeuxClient talking to an in-memory BayeuxServer through
 * DirectBayeuxHttpClient, with a ManualScheduler, so nothing happens until run() drains the
 * scheduler. Peers join the way the service does, with a fresh conference on each handshake and
 * FakePeerConnection objects from the member callback; RawMembers are hand-driven clients that
 * bind the same records and subscribe to the same four channels themselves, so tests can publish
 * any offer or candidate to a conference. Assertions read back what the server received, the raw
 * HTTP bodies and the lines captured from rtc::Log. ScriptedJoinTest replaces the server with a
 * ScriptedHttpClient whose replies each test writes, to reach failure and malformed-input paths.
 */
#include "pubsub/SignallingConference.h"

#include <gtest/gtest.h>

#include <deque>

#include "fakes/FakePeerConnection.h"
#include "fakes/ManualScheduler.h"
#include "fakes/ScriptedHttpClient.h"
#include "pubsub/BayeuxClient.h"
#include "pubsub/SignallingTexts.h"
#include "rtc/Candidate.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"
#include "rtc/LogProvider.h"
#include "servers/BayeuxServer.h"
#include "servers/DirectBayeuxHttpClient.h"

namespace marv::pubsub {
namespace {

using nlohmann::json;

constexpr const char* kUrl = "https://signal.test/stun/tessaline.ashx";
constexpr const char* kMeta = R"({"token":"t"})";
const std::string kChannel = "/tenant/meeting/screenshare";
// Record keys carry the channel as a suffix, e.g. kUserIdKey is
// "zorv.chat.userId/tenant/meeting/screenshare".
const std::string kUserIdKey = "zorv.chat.userId" + kChannel;
const std::string kNicknameKey = "zorv.chat.userNickname" + kChannel;
// Prepended to a channel to form the channel on which that channel's subscribe events arrive, e.g.
// "/zorv/subscribers/tenant/meeting/screenshare".
const std::string kSubscribers = "/zorv/subscribers";

// Collects every message at Verbose level under a mutex; contains matches whole lines exactly, so
// expected texts must be complete.
class CapturedLog : public rtc::LogProvider {
public:
    CapturedLog() : rtc::LogProvider(rtc::LogLevel::Verbose) {}
    void doLog(const rtc::LogEvent& event) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(event.message);
    }
    bool contains(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// One conference member as the service would run it: connect, then join on every handshake.
struct Peer {
    std::shared_ptr<BayeuxClient> client;
    std::shared_ptr<SignallingConference> conference;
    // made and askedFor grow together, one entry per member-callback call, so askedFor[i] is the
    // instance id for which made[i] was built.
    std::vector<std::shared_ptr<fakes::FakePeerConnection>> made;
    std::vector<std::string> askedFor;
    // Counts successful joins across handshakes; it reaches 2 after a broken stream.
    int joined = 0;
    std::string failure;

    std::string instanceChannel() const {
        return SignallingConference::instanceChannel(kChannel, conference->instanceId());
    }
};

// A member driven by hand (a remote viewer of another platform): its records, its own
// publications and what it receives.
struct RawMember {
    std::shared_ptr<BayeuxClient> client;
    std::string instanceId;
    std::vector<Message> received;

    std::string instanceChannel() const {
        return SignallingConference::instanceChannel(kChannel, instanceId);
    }
};

std::string sdp(const std::string& session, int version) {
    return "v=0\r\no=- " + session + " " + std::to_string(version) +
           " IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
}

// Produces the JSON of an offer exactly as SessionDescription::toJson writes it, with an optional
// tie breaker.
json offerJson(const std::string& session, int version, std::optional<std::string> tieBreaker) {
    return json::parse(rtc::SessionDescription(rtc::SessionDescription::Type::Offer,
                                               sdp(session, version), std::move(tieBreaker))
                           .toJson());
}

class SignallingConferenceTest : public ::testing::Test {
protected:
    void SetUp() override { rtc::Log::setProvider(log); }
    void TearDown() override { rtc::Log::setProvider(nullptr); }

    // Repeats until a pass runs nothing, so work scheduled by other work (replies, then reactions
    // to them) also runs.
    void run() {
        while (scheduler->run() > 0) {
        }
    }

    // Peers live in a deque, whose emplace_back keeps earlier elements at their addresses, so the
    // raw pointer captured here and the references tests hold stay valid as more peers join.
    Peer& join() {
        auto& peer = peers.emplace_back();
        peer.client = BayeuxClient::create(kUrl, http, scheduler);
        Peer* p = &peer;
        // As the service does: every handshake (again after a broken stream) joins anew with a
        // conference object of its own.
        peer.client->connect(kMeta, [p] {
            p->conference = SignallingConference::create(p->client);
            p->conference->join(
                kChannel, kMeta, [p] { ++p->joined; },
                [p](std::exception_ptr e) { p->failure = rtc::Exception::describe(e); },
                [p](const Member& member) -> rtc::PeerConnectionPtr {
                    auto connection = std::make_shared<fakes::FakePeerConnection>();
                    p->made.push_back(connection);
                    p->askedFor.push_back(member.instanceId);
                    return connection;
                });
        });
        run();
        return peer;
    }

    // Binds both records and subscribes to the four channels in one batch, as a conference join
    // does; record values are JSON-encoded, so the user id record is the quoted string. The
    // nickname decides whether conferences treat it as one of theirs.
    RawMember& joinRaw(const std::string& instanceId,
                       const std::string& nickname = "zorv.brindova.tessaline") {
        auto& raw = raws.emplace_back();
        raw.client = BayeuxClient::create(kUrl, http, scheduler);
        raw.instanceId = instanceId;
        RawMember* r = &raw;
        raw.client->connect(kMeta, [] {});
        raw.client->startBatch();
        raw.client->bind(
            {{kUserIdKey, json(instanceId).dump()}, {kNicknameKey, json(nickname).dump()}},
            {"zorv.brindova.tessaline", kMeta}, {}, {});
        raw.client->subscribe({kChannel, kSubscribers + kChannel, raw.instanceChannel(),
                               kSubscribers + raw.instanceChannel()},
                              {"zorv.brindova.tessaline", kMeta}, {}, {},
                              [r](const Message& m) { r->received.push_back(m); });
        raw.client->endBatch();
        run();
        return raw;
    }

    // Publishes the data with the given tag in the ext, then drains the scheduler so the receiving
    // conference reacts before the call returns.
    void publish(RawMember& from, const std::string& channel, json data, const char* tag) {
        from.client->publish(channel, data.dump(), tag, {}, {});
        run();
    }

    struct Publication {
        std::string from;
        std::string channel;
        std::string tag;
        json data;
    };
    // Keeps only non-meta messages the server received with the given "zorv.tag", i.e. the
    // publications a conference or raw member made, in arrival order.
    std::vector<Publication> publications(const std::string& tag) const {
        std::vector<Publication> out;
        for (const auto& m : server->received()) {
            if (m.contains("ext") && m["ext"].value("zorv.tag", "") == tag &&
                !m["channel"].get<std::string>().starts_with("/meta/")) {
                out.push_back({m["clientId"], m["channel"], tag, m["data"]});
            }
        }
        return out;
    }
    // A description without a boolean "isOffer" lands among the answers here, since the lookup
    // defaults to false.
    std::vector<Publication> descriptions(bool offers) const {
        std::vector<Publication> out;
        for (auto& p : publications("zorv.brindova.tessaline.offeranswer")) {
            if (p.data.value("isOffer", false) == offers) {
                out.push_back(p);
            }
        }
        return out;
    }

    // SetUp installs this provider; CompetingOffersSettleByTieBreaker replaces it between cases.
    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    std::shared_ptr<servers::BayeuxServer> server = std::make_shared<servers::BayeuxServer>();
    std::shared_ptr<servers::DirectBayeuxHttpClient> http =
        std::make_shared<servers::DirectBayeuxHttpClient>(server);
    std::shared_ptr<fakes::ManualScheduler> scheduler = std::make_shared<fakes::ManualScheduler>();
    std::deque<Peer> peers;
    std::deque<RawMember> raws;
};

TEST_F(SignallingConferenceTest, JoinBindsBothRecordsAndSubscribesFourChannelsInOnePost) {
    Peer& a = join();
    ASSERT_EQ(a.joined, 1);
    bool found = false;
    // Finds the single POST carrying the join's batch: exactly two messages with the bind first.
    for (const auto& request : http->requests()) {
        const json body = json::parse(request.body);
        if (body.size() != 2 || body[0]["channel"] != "/meta/bind") {
            continue;
        }
        found = true;
        // The "zorv.sessionId" value is what the in-memory server assigned to the first session.
        const json ext = {{"zorv.tag", "zorv.brindova.tessaline"},
                          {"zorv.meta", json::parse(kMeta)},
                          {"zorv.sessionId", "session1"}};
        EXPECT_EQ(body[0]["binding"],
                  json::array({{{"key", kUserIdKey}, {"value", a.conference->instanceId()}},
                               {{"key", kNicknameKey}, {"value", "zorv.brindova.tessaline"}}}));
        EXPECT_EQ(body[0]["ext"], ext);
        EXPECT_EQ(body[1]["channel"], "/meta/subscribe");
        EXPECT_EQ(body[1]["subscription"],
                  json::array({kChannel, kSubscribers + kChannel, a.instanceChannel(),
                               kSubscribers + a.instanceChannel()}));
        EXPECT_EQ(body[1]["ext"], ext);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(a.instanceChannel(),
              "/zorv.brindova.tessaline.instance" + kChannel + "/" + a.conference->instanceId());
    const auto lines = log->lines();
    // The join logs its duration; only the prefix and suffix are checked, since the milliseconds
    // vary.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Client client1 took ") &&
               line.ends_with("ms to join " + kChannel + ".");
    })) << ::testing::PrintToString(lines);
}

// Each earlier member offers to every later one on the later one's instance channel and the
// newcomer only answers: with A, B and C that is offers A to B, A to C and B to C, and answers
// back on A's and B's channels.
TEST_F(SignallingConferenceTest, ThirdMemberGetsOffersFromBothEarlierMembersAndSendsNone) {
    Peer& a = join();
    Peer& b = join();
    Peer& c = join();
    const std::string aId = a.client->clientId(), bId = b.client->clientId(),
                      cId = c.client->clientId();
    std::multiset<std::pair<std::string, std::string>> offers, answers;
    for (const auto& p : descriptions(true)) {
        offers.insert({p.from, p.channel});
    }
    for (const auto& p : descriptions(false)) {
        answers.insert({p.from, p.channel});
    }
    EXPECT_EQ(
        offers,
        (std::multiset<std::pair<std::string, std::string>>{
            {aId, b.instanceChannel()}, {aId, c.instanceChannel()}, {bId, c.instanceChannel()}}));
    EXPECT_EQ(
        answers,
        (std::multiset<std::pair<std::string, std::string>>{
            {bId, a.instanceChannel()}, {cId, a.instanceChannel()}, {cId, b.instanceChannel()}}));
    ASSERT_EQ(c.made.size(), 2u);
    for (const auto& connection : c.made) {
        ASSERT_TRUE(connection->remoteDescription());
        EXPECT_TRUE(connection->remoteDescription()->isOffer());
        ASSERT_TRUE(connection->localDescription());
        EXPECT_FALSE(connection->localDescription()->isOffer());
        // An answer must carry the tie breaker of the connection that wrote it.
        EXPECT_EQ(connection->localDescription()->tieBreaker(), connection->tieBreaker());
    }
    ASSERT_EQ(a.made.size(), 2u);
    for (const auto& connection : a.made) {
        ASSERT_TRUE(connection->remoteDescription());
        EXPECT_FALSE(connection->remoteDescription()->isOffer())
            << "the answer reached the offerer";
    }
    // A asks for a connection to each newcomer in the order they joined.
    EXPECT_EQ(a.askedFor,
              (std::vector<std::string>{b.conference->instanceId(), c.conference->instanceId()}));

    // Each description travels as the media stack wrote it, byte for byte.
    std::string bodies;
    for (const auto& request : http->requests()) {
        bodies += request.body;
    }
    for (const Peer* peer : {&a, &b, &c}) {
        for (const auto& connection : peer->made) {
            const std::string written = connection->localDescription()->toJson();
            EXPECT_NE(bodies.find(R"("data":)" + written), std::string::npos) << written;
        }
    }

    // Each connection is named after its member in the stack's log lines.
    EXPECT_EQ(a.made[0]->externalId(), b.conference->instanceId());
    EXPECT_EQ(a.made[1]->externalId(), c.conference->instanceId());
}

// X joins after A, so A offers to X; X offers to A at the same moment.
TEST_F(SignallingConferenceTest, CompetingOffersSettleByTieBreaker) {
    // A remote tie breaker of 32 '0' characters must lose to A's and one of 32 'f' characters must
    // win; a missing one makes A give way.
    struct Case {
        std::optional<std::string> remoteTieBreaker;
        std::string logLine;
        bool aKeepsItsOffer;
    };
    const std::vector<Case> cases{
        {std::string(32, '0'), "Received competing offer, but won the tie breaker.", true},
        {std::string(32, 'f'), "Competing offer detected. Switching to answering role...", false},
        {std::nullopt,
         // The fill-in ends in a blank and the text has one before "null": two blanks on the wire.
         "Received competing offer, but remote tiebreaker is  null. Cannot resolve conflict. Will "
         "assume answering role.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        // Resets the fixture by hand so each case starts with no members, a fresh server and an
        // empty log; the scheduler is kept and is empty after run().
        TearDown();
        peers.clear();
        raws.clear();
        server = std::make_shared<servers::BayeuxServer>();
        http = std::make_shared<servers::DirectBayeuxHttpClient>(server);
        log = std::make_shared<CapturedLog>();
        SetUp();

        Peer& a = join();
        RawMember& x = joinRaw("x-instance");
        // X joined after A, so A has already made one connection and published its offer to X.
        ASSERT_EQ(a.made.size(), 1u);
        ASSERT_TRUE(a.made[0]->localDescription());
        ASSERT_TRUE(a.made[0]->localDescription()->isOffer());
        // X offers back while A's offer is outstanding, so A has two competing offers to settle.
        publish(x, a.instanceChannel(), offerJson("777", 1, c.remoteTieBreaker),
                "zorv.brindova.tessaline.offeranswer");
        EXPECT_TRUE(log->contains(c.logLine)) << ::testing::PrintToString(log->lines());
        const auto answers = descriptions(false);
        if (c.aKeepsItsOffer) {
            EXPECT_EQ(a.made.size(), 1u);
            EXPECT_FALSE(a.made[0]->closed());
            EXPECT_TRUE(answers.empty());
        } else {
            // When A gives way it closes its offering connection, asks for a new one, answers on
            // X's instance channel with the new connection's tie breaker, and lists only the new
            // connection.
            ASSERT_EQ(a.made.size(), 2u);
            EXPECT_TRUE(a.made[0]->closed());
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0].channel, x.instanceChannel());
            EXPECT_EQ(answers[0].data["tieBreaker"], a.made[1]->tieBreaker());
            EXPECT_EQ(a.conference->connections(),
                      (std::vector<rtc::PeerConnectionPtr>{a.made[1]}));
        }
    }
}

TEST_F(SignallingConferenceTest, StaleOfferIsDroppedAndNewSdpSessionReplacesTheConnection) {
    // X is present first, so A, the newcomer, offers to no one and only answers X.
    RawMember& x = joinRaw("x-instance");
    Peer& a = join();
    EXPECT_TRUE(a.made.empty()) << "the newcomer never offers";
    const std::string to = a.instanceChannel();
    const char* tag = "zorv.brindova.tessaline.offeranswer";

    publish(x, to, offerJson("111", 2, "a1"), tag);
    ASSERT_EQ(a.made.size(), 1u);
    EXPECT_EQ(descriptions(false).size(), 1u);

    // The same session id and version again is stale and is neither answered nor given a
    // connection.
    publish(x, to, offerJson("111", 2, "a1"), tag);
    EXPECT_TRUE(log->contains(
        "Received remote SDP description with id 111 and version 2. Current remote description "
        "has id 111 and version 2. Discarding stale request."));
    EXPECT_EQ(descriptions(false).size(), 1u);

    // A higher version of the same session renegotiates on the existing connection and is answered
    // again.
    publish(x, to, offerJson("111", 3, "a1"), tag);
    EXPECT_EQ(a.made.size(), 1u);
    EXPECT_EQ(descriptions(false).size(), 2u) << "a newer version renegotiates on the connection";

    // A new session id means a reconnect: the old connection is closed and a new one answers,
    // making three answers in all.
    publish(x, to, offerJson("222", 1, "a1"), tag);
    EXPECT_TRUE(log->contains(
        "Received remote session description with id 222 and version 1. Current remote "
        "description has id 111 and version 3. This is re-connection request. Shutting down "
        "existing connection."));
    ASSERT_EQ(a.made.size(), 2u);
    EXPECT_TRUE(a.made[0]->closed());
    EXPECT_FALSE(a.made[1]->closed());
    EXPECT_EQ(a.made[1]->remoteDescription()->sessionId(), "222");
    EXPECT_EQ(descriptions(false).size(), 3u);
}

// A candidate arriving before any description still asks the member callback for a connection and
// is applied to it, and the later offer is answered on that same connection.
TEST_F(SignallingConferenceTest, CandidateBeforeAnyDescriptionAsksForTheConnectionAndIsKept) {
    RawMember& x = joinRaw("x-instance");
    Peer& a = join();
    const rtc::Candidate candidate("candidate:1 1 UDP 2122252543 127.0.0.1 5000 typ host", 0);
    publish(x, a.instanceChannel(), json::parse(candidate.toJson()),
            "zorv.brindova.tessaline.candidate");
    ASSERT_EQ(a.made.size(), 1u);
    EXPECT_EQ(a.askedFor, std::vector<std::string>{"x-instance"});
    ASSERT_EQ(a.made[0]->remoteCandidates().size(), 1u);
    EXPECT_EQ(a.made[0]->remoteCandidates()[0].sdpCandidateAttribute(),
              candidate.sdpCandidateAttribute());

    publish(x, a.instanceChannel(), offerJson("5", 1, "b"), "zorv.brindova.tessaline.offeranswer");
    EXPECT_EQ(a.made.size(), 1u) << "the offer is answered on the connection that kept it";
    EXPECT_EQ(descriptions(false).size(), 1u);
}

// A member whose nickname record differs is ignored both ways: no offer to it and no answer to its
// offer.
TEST_F(SignallingConferenceTest, MemberWithAnotherNicknameGetsNothing) {
    Peer& a = join();
    RawMember& x = joinRaw("x-instance", "someone.else");
    EXPECT_TRUE(a.made.empty());
    EXPECT_TRUE(descriptions(true).empty());
    publish(x, a.instanceChannel(), offerJson("1", 1, "b"), "zorv.brindova.tessaline.offeranswer");
    EXPECT_TRUE(a.made.empty());
    EXPECT_TRUE(descriptions(false).empty());
}

TEST_F(SignallingConferenceTest, MemberLeavingClosesItsConnection) {
    Peer& a = join();
    Peer& b = join();
    ASSERT_EQ(a.made.size(), 1u);
    // B leaving must close A's connection to B and remove it from A's list.
    b.client->disconnect([] {});
    run();
    EXPECT_TRUE(a.made[0]->closed());
    EXPECT_TRUE(a.conference->connections().empty());
}

TEST_F(SignallingConferenceTest, BrokenStreamClosesEveryConnectionAndHandshakesAgain) {
    Peer& a = join();
    Peer& b = join();
    join();
    ASSERT_EQ(a.made.size(), 2u);
    ASSERT_EQ(b.made.size(), 2u);
    const std::string oldClient = a.client->clientId();
    const auto before = a.made;
    const auto brokenConference = a.conference;
    // Dropping the held polls breaks every client's stream at once, so all three members
    // re-handshake and rejoin.
    server->breakPolls();
    run();
    for (const auto& connection : before) {
        EXPECT_TRUE(connection->closed());
        EXPECT_EQ(connection->state(), rtc::ConnectionState::Closed);
    }
    EXPECT_TRUE(brokenConference->connections().empty());
    bool rehandshake = false;
    for (const auto& m : server->received()) {
        // The re-handshake carries the old client id and the old session id in its ext.
        if (m["channel"] == "/meta/handshake" && m["ext"].value("zorv.lcid", "") == oldClient) {
            EXPECT_EQ(m["ext"]["zorv.lsid"], "session1");
            rehandshake = true;
        }
    }
    EXPECT_TRUE(rehandshake);
    EXPECT_NE(a.client->clientId(), oldClient);

    // Every member joined again, under the instance identifier it had: its peers still know it.
    for (const Peer* peer : {&a, &b}) {
        EXPECT_EQ(peer->joined, 2);
        // The new conference keeps the instance id the client holds, so members that knew it can
        // still address it.
        EXPECT_EQ(peer->conference->instanceId(), peer->client->instanceId());
    }
    std::vector<std::string> boundIds;
    for (const auto& m : server->received()) {
        if (m["channel"] == "/meta/bind" && m["binding"][0]["key"] == kUserIdKey) {
            boundIds.push_back(m["binding"][0]["value"]);
        }
    }
    // Three members times two joins gives six binds, two for each member's instance id.
    ASSERT_EQ(boundIds.size(), 6u);
    EXPECT_EQ(std::count(boundIds.begin(), boundIds.end(), a.client->instanceId()), 2);
    EXPECT_EQ(std::count(boundIds.begin(), boundIds.end(), b.client->instanceId()), 2);
}

TEST_F(SignallingConferenceTest, LocalCandidatesGoToTheMembersInstanceChannel) {
    Peer& a = join();
    Peer& b = join();
    ASSERT_EQ(a.made.size(), 1u);
    // A candidate raised locally on A's connection to B must be published on B's instance channel
    // with the candidate tag, keep its media index, and arrive on B's connection.
    const rtc::Candidate candidate("a=candidate:2 1 UDP 1 127.0.0.1 6000 typ host", 1);
    a.made[0]->raiseLocalCandidate(candidate);
    run();
    const auto sent = publications("zorv.brindova.tessaline.candidate");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, b.instanceChannel());
    EXPECT_EQ(sent[0].data["sdpMediaIndex"], 1);
    std::string bodies;
    for (const auto& request : http->requests()) {
        bodies += request.body;
    }
    // The candidate's JSON travels verbatim, like the descriptions.
    EXPECT_NE(bodies.find(R"("data":)" + candidate.toJson()), std::string::npos);
    ASSERT_EQ(b.made.size(), 1u);
    ASSERT_EQ(b.made[0]->remoteCandidates().size(), 1u);
    EXPECT_EQ(b.made[0]->remoteCandidates()[0].sdpMediaIndex(), 1);
}

TEST_F(SignallingConferenceTest, AnswerWithoutConnectionIsLoggedAndDropped) {
    Peer& a = join();
    RawMember& x = joinRaw("x-instance");
    // Closing A's only connection leaves no connection for X, so X's answer has nothing to land
    // on.
    a.made[0]->close();
    run();
    publish(
        x, a.instanceChannel(),
        json::parse(rtc::SessionDescription(rtc::SessionDescription::Type::Answer, sdp("1", 1), "t")
                        .toJson()),
        "zorv.brindova.tessaline.offeranswer");
    EXPECT_TRUE(
        log->contains("Answer from user x-instance received, but connection does not exist."));
}

// The join against replies that the scripted server gives.
class ScriptedJoinTest : public ::testing::Test {
protected:
    void SetUp() override { rtc::Log::setProvider(log); }
    void TearDown() override { rtc::Log::setProvider(nullptr); }
    void run() {
        while (scheduler->run() > 0) {
        }
    }
    // Replies to the waiting request whose first message is on the given channel, then drains the
    // scheduler; returns whether such a request was waiting.
    bool answer(const char* channel, const std::string& body) {
        const bool done = http->answerWhere(
            [&](const net::HttpRequest& r) { return json::parse(r.body)[0]["channel"] == channel; },
            fakes::ScriptedHttpClient::ok(body));
        run();
        return done;
    }
    // A client object as the server names a member: its bound records.
    static json memberClient(const std::string& clientId, const std::string& userId) {
        return json{
            {"clientId", clientId},
            {"boundRecords", {{kUserIdKey, userId}, {kNicknameKey, "zorv.brindova.tessaline"}}}};
    }
    // The reply to the join's batch: bound, and subscribed with `present` already there.
    static json joinReply(const json& present) {
        return json::array(
            {{{"channel", "/meta/bind"}, {"successful", true}},
             {{"channel", "/meta/subscribe"},
              {"successful", true},
              {"ext", {{"zorv.subscribers", {{kChannel, json::array({present})}}}}}}});
    }
    static json hostCandidate() {
        return json::parse(
            rtc::Candidate("candidate:1 1 UDP 2122252543 127.0.0.1 5000 typ host", 0).toJson());
    }
    // Runs so the handshake request waits, then answers it with client id "c1"; the connect
    // callback then sends the join's batch, which waits until the test answers "/meta/bind".
    void startJoin() {
        client->connect(kMeta, [this] {
            conference->join(
                kChannel, kMeta, [this] { ++joined; },
                [this](std::exception_ptr e) { failure = rtc::Exception::describe(e); },
                [this](const Member&) -> rtc::PeerConnectionPtr {
                    auto connection = std::make_shared<fakes::FakePeerConnection>();
                    made.push_back(connection);
                    return connection;
                });
        });
        run();
        answer("/meta/handshake",
               R"([{"channel":"/meta/handshake","successful":true,"clientId":"c1",
                    "supportedConnectionTypes":["long-polling"]}])");
    }

    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    std::shared_ptr<fakes::ScriptedHttpClient> http = std::make_shared<fakes::ScriptedHttpClient>();
    std::shared_ptr<fakes::ManualScheduler> scheduler = std::make_shared<fakes::ManualScheduler>();
    std::shared_ptr<BayeuxClient> client = BayeuxClient::create(kUrl, http, scheduler);
    std::shared_ptr<SignallingConference> conference = SignallingConference::create(client);
    std::vector<std::shared_ptr<fakes::FakePeerConnection>> made;
    int joined = 0;
    std::string failure;
};

TEST_F(ScriptedJoinTest, JoinFailuresReportTheirTexts) {
    struct Case {
        const char* reply;
        std::string failure;
    };
    // The cases: a subscribe without the subscribers extension, a failed bind, a failed subscribe
    // whose error text is passed on unchanged, and a reply that is not JSON; none may count as
    // joined.
    const std::vector<Case> cases{
        {R"([{"channel":"/meta/bind","successful":true},{"channel":"/meta/subscribe","successful":true}])",
         "Subscribed clients could not be parsed. Is the server missing a reference to the "
         "Subscribers extension?"},
        {R"([{"channel":"/meta/bind","successful":false,"error":"403::no"},
             {"channel":"/meta/subscribe","successful":true,"ext":{"zorv.subscribers":{}}}])",
         "Join failed (subscribe succeeded, but bind failed [403::no])."},
        {R"([{"channel":"/meta/bind","successful":true},
             {"channel":"/meta/subscribe","successful":false,"error":"403::denied"}])",
         "403::denied"},
        {"garbage", "The server's reply is not a JSON array of messages."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // A fresh HTTP client, client and conference for each case, so no reply from the previous
        // case is still waiting.
        http = std::make_shared<fakes::ScriptedHttpClient>();
        client = BayeuxClient::create(kUrl, http, scheduler);
        conference = SignallingConference::create(client);
        failure.clear();
        joined = 0;
        startJoin();
        ASSERT_TRUE(answer("/meta/bind", c.reply));
        EXPECT_EQ(joined, 0);
        EXPECT_EQ(failure, c.failure);
    }
}

TEST_F(ScriptedJoinTest, UnreadableSignallingIsLoggedAndDropped) {
    const json member = {
        {"clientId", "x"},
        {"boundRecords", {{kUserIdKey, "x1"}, {kNicknameKey, "zorv.brindova.tessaline"}}}};
    // Joins with x present, so its messages are read rather than dropped as coming from an
    // unannounced member.
    startJoin();
    // The member is present at the join, so its signalling is read.
    const json subscribed =
        json::array({{{"channel", "/meta/bind"}, {"successful", true}},
                     {{"channel", "/meta/subscribe"},
                      {"successful", true},
                      {"ext", {{"zorv.subscribers", {{kChannel, json::array({member})}}}}}}});
    ASSERT_TRUE(answer("/meta/bind", subscribed.dump()));
    ASSERT_EQ(joined, 1);
    const std::string own =
        SignallingConference::instanceChannel(kChannel, conference->instanceId());
    json poll = json::array({{{"channel", "/meta/connect"}, {"successful", true}}});
    auto add = [&](json data, json ext) {
        poll.push_back({{"channel", own}, {"data", std::move(data)}, {"ext", std::move(ext)}});
    };
    // Each message below is malformed in its own way: no publishing client, a client without a
    // user record, a null, empty or wrongly typed description, and unreadable candidates; each
    // must be logged and dropped.
    add(json(1), json::object());
    add(json(1), {{"zorv.publishing", {{"clientId", "x"}, {"boundRecords", json::object()}}}});
    add(nullptr,
        {{"zorv.tag", "zorv.brindova.tessaline.offeranswer"}, {"zorv.publishing", member}});
    add("", {{"zorv.tag", "zorv.brindova.tessaline.offeranswer"}, {"zorv.publishing", member}});
    add(nullptr, {{"zorv.tag", "zorv.brindova.tessaline.candidate"}, {"zorv.publishing", member}});
    add(json::array({1}),
        {{"zorv.tag", "zorv.brindova.tessaline.candidate"}, {"zorv.publishing", member}});
    add({{"isOffer", "yes"}},
        {{"zorv.tag", "zorv.brindova.tessaline.offeranswer"}, {"zorv.publishing", member}});
    // Subscribe events with data that is not an object or whose fields have the wrong types must
    // be skipped without stopping the rest of the reply.
    poll.push_back({{"channel", kSubscribers + kChannel}, {"data", "nonsense"}});
    poll.push_back(
        {{"channel", kSubscribers + kChannel}, {"data", {{"type", "subscribe"}, {"client", 5}}}});
    const json oddClient = {{"clientId", 1}, {"boundRecords", {{kUserIdKey, 3}}}};
    poll.push_back({{"channel", kSubscribers + kChannel},
                    {"data", {{"type", "subscribe"}, {"client", oddClient}}}});
    ASSERT_TRUE(answer("/meta/connect", poll.dump()));
    EXPECT_TRUE(log->contains("Publishing client is null."));
    EXPECT_TRUE(log->contains("Publishing user is null."));
    EXPECT_TRUE(log->contains("x1: Could not parse remote description: null"));
    EXPECT_TRUE(log->contains("x1: Could not parse remote description: "));
    EXPECT_TRUE(log->contains("x1: Could not parse remote candidate: null"));
    EXPECT_TRUE(log->contains("x1: Could not parse remote candidate: [1]"));
    // A description whose "isOffer" is not a boolean has no type and counts as an answer.
    EXPECT_TRUE(log->contains("Answer from user x1 received, but connection does not exist."));
    EXPECT_TRUE(made.empty());
    // After the bad reply a new /meta/connect is waiting, so the poll loop went on.
    EXPECT_EQ(json::parse(http->nextWaiting()->body)[0]["channel"], "/meta/connect")
        << "the client polls on";
}

// Signalling from a client whose member the conference never announced, or announced under
// another identifier, is dropped with a log line and asks for no connection; the announced
// member's signalling goes on. A description the reader refuses is logged as a short excerpt.
TEST_F(ScriptedJoinTest, SignallingFromMembersNotAnnouncedIsDropped) {
    startJoin();
    ASSERT_TRUE(answer("/meta/bind", joinReply(memberClient("v", "viewer")).dump()));
    ASSERT_EQ(joined, 1);
    const std::string own =
        SignallingConference::instanceChannel(kChannel, conference->instanceId());
    const json candidate = hostCandidate();
    struct Case {
        const char* name;
        json publishing;
        bool announced;
    };
    // One candidate from each case: only the announced client under its announced user id may get
    // a connection; the other two log a drop.
    const Case cases[] = {
        {"a client never announced", memberClient("intruder", "invented-1"), false},
        {"the announced client under another member identifier", memberClient("v", "invented-2"),
         false},
        {"the announced client as announced", memberClient("v", "viewer"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = made.size();
        json poll = json::array({{{"channel", "/meta/connect"}, {"successful", true}}});
        poll.push_back({{"channel", own},
                        {"data", candidate},
                        {"ext",
                         {{"zorv.tag", "zorv.brindova.tessaline.candidate"},
                          {"zorv.publishing", c.publishing}}}});
        ASSERT_TRUE(answer("/meta/connect", poll.dump()));
        // The member id in the drop line is the user record of the publishing client, not its
        // client id.
        const std::string memberId = c.publishing["boundRecords"][kUserIdKey];
        EXPECT_EQ(made.size(), before + (c.announced ? 1 : 0));
        EXPECT_EQ(log->contains("Dropped signalling from member " + memberId +
                                ", which the conference has not announced."),
                  !c.announced);
    }

    // Unreadable signalling from the announced member is logged with an excerpt of its text only.
    const std::string blank(100000, ' ');
    const std::string garbage(100000, 'x');
    json poll = json::array({{{"channel", "/meta/connect"}, {"successful", true}}});
    poll.push_back({{"channel", own},
                    {"data", blank},
                    {"ext",
                     {{"zorv.tag", "zorv.brindova.tessaline.offeranswer"},
                      {"zorv.publishing", memberClient("v", "viewer")}}}});
    poll.push_back({{"channel", own},
                    {"data", garbage},
                    {"ext",
                     {{"zorv.tag", "zorv.brindova.tessaline.candidate"},
                      {"zorv.publishing", memberClient("v", "viewer")}}}});
    ASSERT_TRUE(answer("/meta/connect", poll.dump()));
    EXPECT_TRUE(
        log->contains("viewer: Could not parse remote description: " + rtc::Log::excerpt(blank)));
    EXPECT_TRUE(
        log->contains("viewer: Could not parse remote candidate: " + rtc::Log::excerpt(garbage)));

    // Six hundred invented members ask for nothing.
    json flood = json::array({{{"channel", "/meta/connect"}, {"successful", true}}});
    // 600 candidates from invented members create no connection beyond the announced member's one,
    // and no log line reaches 1000 characters.
    for (int i = 0; i < 600; ++i) {
        flood.push_back(
            {{"channel", own},
             {"data", candidate},
             {"ext",
              {{"zorv.tag", "zorv.brindova.tessaline.candidate"},
               {"zorv.publishing", memberClient("intruder", "m" + std::to_string(i))}}}});
    }
    ASSERT_TRUE(answer("/meta/connect", flood.dump()));
    EXPECT_EQ(made.size(), 1u);
    for (const auto& line : log->lines()) {
        EXPECT_LT(line.size(), 1000u) << line.substr(0, 300);
    }
}

// A member already present offers as soon as the server tells it of our subscription: its offer
// and candidates may come in on the long-poll before the reply that lists it among the members.
// They wait for that list and are then answered; signalling from a client the list does not
// name is still dropped.
TEST_F(ScriptedJoinTest, SignallingBeforeTheMemberListWaitsForIt) {
    startJoin();
    const std::string own =
        SignallingConference::instanceChannel(kChannel, conference->instanceId());
    const json candidate = hostCandidate();
    const auto signal = [&](const json& publishing, const json& data, const char* tag) {
        return json{{"channel", own},
                    {"data", data},
                    {"ext", {{"zorv.tag", tag}, {"zorv.publishing", publishing}}}};
    };
    // The long-poll brings the viewer's offer and candidate, plus an intruder's candidate, before
    // the join's reply has listed the members.
    json early = json::array({{{"channel", "/meta/connect"}, {"successful", true}}});
    early.push_back(signal(memberClient("v", "viewer"), offerJson("s1", 1, "zzzz"),
                           "zorv.brindova.tessaline.offeranswer"));
    early.push_back(
        signal(memberClient("v", "viewer"), candidate, "zorv.brindova.tessaline.candidate"));
    early.push_back(signal(memberClient("intruder", "invented"), candidate,
                           "zorv.brindova.tessaline.candidate"));
    ASSERT_TRUE(answer("/meta/connect", early.dump()));
    // Signalling from an unlisted client is held, not answered, while the list is unknown.
    EXPECT_TRUE(made.empty()) << "nothing is answered before the member list is known";

    // Once the list arrives, the held offer and candidate are applied to one new connection and
    // the offer is answered; the intruder, absent from the list, is dropped only now.
    ASSERT_TRUE(answer("/meta/bind", joinReply(memberClient("v", "viewer")).dump()));
    ASSERT_EQ(joined, 1);
    ASSERT_EQ(made.size(), 1u);
    const auto remote = made[0]->remoteDescription();
    ASSERT_TRUE(remote);
    EXPECT_TRUE(remote->isOffer());
    EXPECT_EQ(made[0]->remoteCandidates().size(), 1u);
    EXPECT_TRUE(made[0]->localDescription()) << "the viewer's offer is answered";
    EXPECT_FALSE(log->contains(
        "Dropped signalling from member viewer, which the conference has not announced."));
    EXPECT_TRUE(log->contains(
        "Dropped signalling from member invented, which the conference has not announced."));
}

}  // namespace
}  // namespace marv::pubsub
