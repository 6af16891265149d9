/*
 * Exercises BayeuxClient against two kinds of server: a scripted HTTP fake, where each test reads
 * the waiting request and answers it by hand, and an in-process Bayeux server reached through a
 * direct HTTP client, where whole sessions run to completion. Both fixtures drive the client
 * through a manual scheduler, so nothing happens until run(), advance() or runNextDelayed() is
 * called, and the order of requests and callbacks is deterministic. The tests check the wire
 * format of each message, the batching of held requests, retry pauses and their bounds, the
 * handling of unreadable replies and deliveries, re-handshakes after a broken stream, and how a
 * disconnect interacts with a pending handshake.
 */
#include "pubsub/BayeuxClient.h"
#include "pubsub/BayeuxMessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <set>

#include "fakes/ManualScheduler.h"
#include "fakes/ScriptedHttpClient.h"
#include "rtc/Exception.h"
#include "servers/BayeuxServer.h"
#include "servers/DirectBayeuxHttpClient.h"

namespace marv::pubsub {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Base URL for every client. Request URLs are expected to be exactly this string followed by the
// token and the fixed query items.
constexpr const char* kUrl = "https://signal.test/stun/tessaline.ashx";
// Meta object passed to connect. The server must receive it as parsed JSON under the handshake's
// ext, and again on the join bind in the session test.
constexpr const char* kMeta = R"({"token":"secret-token"})";

// json::parse throws on malformed text, so every caller also fails the test if the client ever
// sent a body that is not JSON.
json bodyOf(const net::HttpRequest& request) {
    return json::parse(request.body);
}

// Lets tests assert the exact set of fields a message carries, regardless of member order, so any
// extra or missing field fails.
std::set<std::string> keysOf(const json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.insert(key);
    }
    return keys;
}

// A successful handshake reply that offers long-polling and puts the session id and the server's
// hold time in ext. The hold of 20000 gives the 35000 ms poll timeout checked in the bounds test,
// and "s1" is the session id that later re-handshakes must echo back.
std::string handshakeReply(const std::string& clientId = "c1") {
    return json::array({{{"channel", "/meta/handshake"},
                         {"id", "1"},
                         {"successful", true},
                         {"clientId", clientId},
                         {"supportedConnectionTypes", {"long-polling"}},
                         {"ext", {{"zorv.sessionId", "s1"}, {"zorv.timeout", 20000}}}}})
        .dump();
}

// The client against a scripted HTTP client on a manual scheduler: the test sees every request
// and answers it itself.
struct Scripted {
    std::shared_ptr<fakes::ScriptedHttpClient> http = std::make_shared<fakes::ScriptedHttpClient>();
    std::shared_ptr<fakes::ManualScheduler> scheduler = std::make_shared<fakes::ManualScheduler>();
    // Declared after the fake transport and scheduler because member initializers run in
    // declaration order, and create() needs both.
    std::shared_ptr<BayeuxClient> client = BayeuxClient::create(kUrl, http, scheduler);

    // Drains the scheduler: tasks can post further tasks, so passes repeat until one runs nothing.
    // Tasks due later stay pending, and the tests reach them with advance() or runNextDelayed().
    void run() {
        while (scheduler->run() > 0) {
        }
    }
    // Parses the request the fake will answer next. Tests use it to see what the client is waiting
    // on, such as a poll or a retried handshake.
    json waitingBody() const { return bodyOf(*http->nextWaiting()); }
    // Answers the next waiting request with an HTTP success carrying body, then drains the
    // scheduler, so the client's reaction (a new request or a callback) has already happened when
    // this returns.
    void answer(const std::string& body) {
        http->answer(fakes::ScriptedHttpClient::ok(body));
        run();
    }
};

// The client against the in-process Bayeux server.
struct Served {
    std::shared_ptr<servers::BayeuxServer> server = std::make_shared<servers::BayeuxServer>();
    // Hands each POST straight to the in-process server, so a whole session, including held polls
    // and deliveries, runs inside scheduler passes without any network.
    std::shared_ptr<servers::DirectBayeuxHttpClient> http =
        std::make_shared<servers::DirectBayeuxHttpClient>(server);
    std::shared_ptr<fakes::ManualScheduler> scheduler = std::make_shared<fakes::ManualScheduler>();
    std::shared_ptr<BayeuxClient> client = BayeuxClient::create(kUrl, http, scheduler);

    void run() {
        while (scheduler->run() > 0) {
        }
    }
};

// Each expected value is the milliseconds since year one, modulo 10^8 and zero-padded to eight
// digits. For example, 3200005 ms after the epoch is 62135600000005 ms after year one, whose last
// eight digits are 00000005.
TEST(BayeuxClientTest, TokenIsMillisecondsSinceYearOneModuloTenToTheEight) {
    using std::chrono::system_clock;
    // 1970-01-01 is 62135596800000 ms after 0001-01-01.
    EXPECT_EQ(BayeuxMessage::tokenFor(system_clock::time_point{}), "96800000");
    EXPECT_EQ(BayeuxMessage::tokenFor(system_clock::time_point{milliseconds(3200005)}), "00000005");
    // 63901196800123 ms after year one: the count wraps at eight digits.
    EXPECT_EQ(BayeuxMessage::tokenFor(system_clock::time_point{milliseconds(1765600000123)}),
              "96800123");
}

// The handshake, the poll that follows it and the publication give at least three POSTs, and each
// of them must share one URL shape and one header.
TEST(BayeuxClientTest, EveryPostCarriesTheQueryItemsAndOnlyTheJsonContentType) {
    Scripted s;
    s.client->connect(kMeta, [] {});
    s.run();
    s.answer(handshakeReply());
    s.client->publish("/a", R"({"x":1})", "t", {}, {});
    s.run();
    const auto requests = s.http->requests();
    ASSERT_GE(requests.size(), 3u);
    const std::string prefix = std::string(kUrl) + "?token=";
    // The token is read from the first request, and every later request must carry the same eight
    // characters.
    const std::string token = requests[0].url.substr(prefix.size(), 8);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.url, prefix + token + "&src=mac&AspxAutoDetectCookieSupport=1");
        // Exactly one header is allowed, so any extra header, including a second content type,
        // fails here.
        ASSERT_EQ(request.headers.size(), 1u);
        EXPECT_EQ(request.headers[0].first, "Content-Type");
        EXPECT_EQ(request.headers[0].second, "application/json");
        EXPECT_TRUE(bodyOf(request).is_array());
    }
    // All digits and eight characters long, which matches the form that tokenFor produces.
    EXPECT_EQ(token.find_first_not_of("0123456789"), std::string::npos);
}

// The messages of one session as the server receives them: ids count from 1, every message after
// the handshake carries the client and session ids, the meta object travels on the handshake and
// the join only, and "zorv.ack" is true only on the poll after a delivery.
TEST(BayeuxClientTest, MessagesOfOneSessionInOrder) {
    Served s;
    int connected = 0;
    // The callbacks capture a plain pointer rather than the shared_ptr, so the nested actions hold
    // no ownership of the client.
    BayeuxClient* client = s.client.get();
    // The success action chains two identical user binds, each issued from the previous one's
    // success, and then a join: a bind carrying the meta under a tag, plus a subscribe to two
    // channels.
    s.client->connect(kMeta, [&, client] {
        ++connected;
        client->bind("user", R"({"id":"u1","name":"","role":"","mhistory":""})",
                     [client] {
                         client->bind("user", R"({"id":"u1","name":"","role":"","mhistory":""})",
                                      [client] {
                                          // The bind and subscribe issued between startBatch and
                                          // endBatch are held and go out in one POST, which is
                                          // checked at the end of the test.
                                          client->startBatch();
                                          client->bind({{"zorv.chat.userId/c", R"("me")"}},
                                                       {"zorv.brindova.tessaline", kMeta}, {}, {});
                                          client->subscribe({"/c", "/zorv/subscribers/c"},
                                                            {"zorv.brindova.tessaline", kMeta}, {},
                                                            {}, [](const Message&) {});
                                          client->endBatch();
                                      },
                                      {});
                     },
                     {});
    });
    // One drain carries the whole chain through the in-process server: the handshake, both user
    // binds, the join and the first poll.
    s.run();
    ASSERT_EQ(connected, 1);
    s.client->publish("/c", R"({"hello":"there"})", "tag1", {}, {});
    s.run();  // the publication comes back to us on the held poll
    // A second drain lets the client act on the delivery, so the poll carrying the ack is sent
    // before the disconnect.
    s.run();
    bool disconnected = false;
    s.client->disconnect([&] { disconnected = true; });
    s.run();
    EXPECT_TRUE(disconnected);

    // Every message the server got, in arrival order and across all POSTs, polls included.
    const auto messages = s.server->received();
    std::vector<std::string> channels;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Ids are decimal strings that count from 1 across the whole session, so the i-th message
        // must carry id i+1, whatever channel it is on.
        EXPECT_EQ(messages[i]["id"], std::to_string(i + 1)) << messages[i].dump();
        channels.push_back(messages[i]["channel"]);
    }
    // Polls are left out of the order check because how many polls are sent depends on how the
    // drains interleave.
    std::vector<std::string> withoutPolls;
    for (const auto& c : channels) {
        if (c != "/meta/connect") {
            withoutPolls.push_back(c);
        }
    }
    // Three binds: the two user binds, then the join bind that travels with the subscribe.
    EXPECT_EQ(withoutPolls,
              (std::vector<std::string>{"/meta/handshake", "/meta/bind", "/meta/bind", "/meta/bind",
                                        "/meta/subscribe", "/c", "/meta/disconnect"}));
    const json& handshake = messages[0];
    // The handshake is the only message without a clientId, because the server has not assigned
    // one yet.
    EXPECT_EQ(keysOf(handshake),
              (std::set<std::string>{"channel", "id", "version", "minimumVersion",
                                     "supportedConnectionTypes", "ext"}));
    EXPECT_EQ(handshake["version"], "1.0");
    EXPECT_EQ(handshake["minimumVersion"], "1.0");
    EXPECT_EQ(handshake["supportedConnectionTypes"], json::array({"long-polling"}));
    // The meta text arrives parsed and nested under ext, not as a JSON string.
    EXPECT_EQ(handshake["ext"], json({{"zorv.meta", {{"token", "secret-token"}}}}));

    bool sawAckTrue = false;
    int joinBinds = 0;
    // Starts at 1 to skip the handshake. Every later message must carry the ids the in-process
    // server handed out on it.
    for (std::size_t i = 1; i < messages.size(); ++i) {
        const json& m = messages[i];
        EXPECT_EQ(m["clientId"], "client1");
        EXPECT_EQ(m["ext"]["zorv.sessionId"], "session1");
        const std::string channel = m["channel"];
        if (channel == "/meta/connect") {
            EXPECT_EQ(keysOf(m), (std::set<std::string>{"channel", "id", "clientId",
                                                        "connectionType", "ext"}));
            EXPECT_EQ(m["connectionType"], "long-polling");
            sawAckTrue = sawAckTrue || m["ext"]["zorv.ack"] == true;
        } else if (channel == "/meta/bind" && m["ext"].contains("zorv.meta")) {
            ++joinBinds;
            EXPECT_EQ(m["ext"]["zorv.tag"], "zorv.brindova.tessaline");
        } else if (channel == "/meta/bind") {
            EXPECT_EQ(keysOf(m),
                      (std::set<std::string>{"channel", "id", "clientId", "binding", "ext"}));
            // Records go out as an array of key/value objects, with the value sent as parsed JSON
            // rather than as text.
            EXPECT_EQ(m["binding"], json::parse(R"([{"key":"user","value":{"id":"u1","name":"",
                                                    "role":"","mhistory":""}}])"));
            EXPECT_EQ(keysOf(m["ext"]), std::set<std::string>{"zorv.sessionId"});
        } else if (channel == "/c") {
            EXPECT_EQ(m["data"], json({{"hello", "there"}}));
            EXPECT_EQ(m["ext"]["zorv.tag"], "tag1");
        }
    }
    EXPECT_EQ(joinBinds, 1);
    EXPECT_TRUE(sawAckTrue);

    // The ack is true exactly on the poll that follows the one which delivered the publication.
    std::vector<bool> acks;
    // Collects each poll's ack flag in order. Exactly one is true, and the first poll, sent before
    // any delivery, is false.
    for (const auto& m : messages) {
        if (m["channel"] == "/meta/connect") {
            acks.push_back(m["ext"]["zorv.ack"].get<bool>());
        }
    }
    EXPECT_EQ(std::count(acks.begin(), acks.end(), true), 1);
    EXPECT_FALSE(acks.front());

    // The join's bind and subscribe went out together in one POST.
    bool together = false;
    // Looks for a POST whose body is exactly the join's bind followed by its subscribe.
    for (const auto& request : s.http->requests()) {
        const json body = json::parse(request.body);
        if (body.size() == 2 && body[0]["channel"] == "/meta/bind" &&
            body[1]["channel"] == "/meta/subscribe") {
            together = true;
        }
    }
    EXPECT_TRUE(together);
}

// What was asked for before the handshake and what the connect's success action asks for go out
// together in one POST, before the first long-poll.
TEST(BayeuxClientTest, RequestsBeforeTheHandshakeAreHeldAndSentTogether) {
    Scripted s;
    // Both requests are made before connect. They are held, and nothing goes out until the
    // handshake has succeeded.
    s.client->bind("a", "1", {}, {});
    s.client->publish("/x", "2", "t", {}, {});
    BayeuxClient* client = s.client.get();
    s.client->connect(kMeta, [client] { client->bind("user", R"({"id":"u1"})", {}, {}); });
    s.run();
    // The handshake POST carries only the handshake, even though two requests were already queued.
    ASSERT_EQ(s.http->requests().size(), 1u) << "the handshake travels alone";
    s.answer(handshakeReply());
    const auto requests = s.http->requests();
    ASSERT_EQ(requests.size(), 3u);
    // One POST holds the two queued requests in call order, followed by the bind made by the
    // success action.
    const json held = bodyOf(requests[1]);
    ASSERT_EQ(held.size(), 3u) << held.dump();
    EXPECT_EQ(held[0]["channel"], "/meta/bind");
    EXPECT_EQ(held[1]["channel"], "/x");
    EXPECT_EQ(held[2]["channel"], "/meta/bind");
    EXPECT_EQ(held[2]["binding"][0]["key"], "user");
    // Ids follow the handshake's 1 even though the bind was asked for before connect, so ids are
    // not handed out when a request is made.
    EXPECT_EQ(held[0]["id"], "2");
    EXPECT_EQ(held[1]["id"], "3");
    EXPECT_EQ(held[2]["id"], "4");
    // The first long-poll goes out in a POST of its own, after the held batch.
    const json poll = bodyOf(requests[2]);
    ASSERT_EQ(poll.size(), 1u);
    EXPECT_EQ(poll[0]["channel"], "/meta/connect");
}

// Runs every delayed task at once and records the delay it was given.
class DelayRecordingScheduler : public Scheduler {
public:
    void post(Task task) override { tasks_.push_back(std::move(task)); }
    // Records the delay and otherwise ignores it, so a retry runs as soon as it reaches the front
    // of the queue and the test needs no clock.
    void postAfter(milliseconds delay, Task task) override {
        delays.push_back(delay);
        tasks_.push_back(std::move(task));
    }
    // Runs the oldest task first and returns false when the queue is empty, which ends the test's
    // loop if the client ever stops retrying.
    bool runOne() {
        if (tasks_.empty()) {
            return false;
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        task();
        return true;
    }
    std::vector<milliseconds> delays;

private:
    std::deque<Task> tasks_;
};

// The pause doubles for as long as the server keeps failing, up to a minute: a server back after
// a long outage is tried again within a minute, and the pause never overflows into a negative or
// small one (which would hammer the server).
TEST(BayeuxClientTest, HandshakeRetryPauseDoublesUpToAMinute) {
    auto http = std::make_shared<fakes::ScriptedHttpClient>();
    // Every attempt fails at the transport level, so each handshake schedules another retry.
    http->setResponder([](const net::HttpRequest&) {
        return std::optional(fakes::ScriptedHttpClient::transportError());
    });
    auto scheduler = std::make_shared<DelayRecordingScheduler>();
    auto client = BayeuxClient::create(kUrl, http, scheduler);
    client->connect(kMeta, [] {});
    // 80 retries are far more than enough to overflow unbounded doubling: 500 ms doubled 55 times
    // already exceeds the signed 64-bit range. The per-delay bounds below would therefore catch a
    // pause that had wrapped around.
    while (scheduler->delays.size() < 80 && scheduler->runOne()) {
    }
    ASSERT_EQ(scheduler->delays.size(), 80u);
    const std::vector<milliseconds> first(scheduler->delays.begin(),
                                          scheduler->delays.begin() + 10);
    // 500 doubles up to 32000. The next doubling, 64000, is capped at 60000, and the pause stays
    // there.
    EXPECT_EQ(first,
              (std::vector<milliseconds>{
                  milliseconds(500), milliseconds(1000), milliseconds(2000), milliseconds(4000),
                  milliseconds(8000), milliseconds(16000), milliseconds(32000), milliseconds(60000),
                  milliseconds(60000), milliseconds(60000)}));
    for (const auto delay : scheduler->delays) {
        EXPECT_GE(delay, milliseconds(500));
        EXPECT_LE(delay, milliseconds(60000));
    }
}

// The server's hold time and poll interval reach the time arithmetic bounded (ten minutes each);
// values that are not whole non-negative numbers are ignored.
TEST(BayeuxClientTest, PollTimesFromTheServerAreBounded) {
    // pollTimeout is the timeout the poll request must carry, and pause is the delay before the
    // poll that follows a successful connect reply.
    struct Case {
        std::string value;
        milliseconds pollTimeout;
        std::optional<milliseconds> pause;  // none: the next poll goes out at once
    };
    // A hold of 20000 gives a request timeout of 35000, that is 15000 more. Anything above 600000,
    // including values beyond the signed and unsigned 64-bit range, is clamped to 600000 and gives
    // 615000. Negative, fractional and string values fall back to a 40000 timeout and no pause.
    const std::vector<Case> cases{
        {"20000", milliseconds(35000), milliseconds(20000)},
        {"600001", milliseconds(615000), milliseconds(600000)},
        {"9223372036854775807", milliseconds(615000), milliseconds(600000)},
        {"9223372036854775808", milliseconds(615000), milliseconds(600000)},
        {"18446744073709551615", milliseconds(615000), milliseconds(600000)},
        {"-5", milliseconds(40000), std::nullopt},
        {"1.5", milliseconds(40000), std::nullopt},
        {R"("100")", milliseconds(40000), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Scripted s;
        s.client->connect(kMeta, [] {});
        s.run();
        // The raw case text is spliced in as the JSON value of the hold time, so the client's
        // reader sees exactly that number or string.
        s.answer(R"([{"channel":"/meta/handshake","successful":true,"clientId":"c1",
                      "supportedConnectionTypes":["long-polling"],
                      "ext":{"zorv.timeout":)" +
                 c.value + "}}]");
        ASSERT_EQ(s.waitingBody()[0]["channel"], "/meta/connect");
        // The timeout is read from the poll request itself, the one sent right after the
        // handshake.
        EXPECT_EQ(s.http->nextWaiting()->timeout, c.pollTimeout);
        // The same raw text is used as the interval advice on a successful poll reply.
        s.answer(R"([{"channel":"/meta/connect","successful":true,"advice":{"interval":)" +
                 c.value + "}}]");
        if (c.pause) {
            // With a pause, no request is waiting, and exactly one task is due at the current time
            // plus the pause.
            EXPECT_EQ(s.http->waiting(), 0u);
            EXPECT_EQ(s.scheduler->pendingDueTimes(),
                      std::vector<milliseconds>{s.scheduler->now() + *c.pause});
        } else {
            EXPECT_EQ(s.http->waiting(), 1u);
        }
    }
}

TEST(BayeuxClientTest, HandshakeRetriesDoubleFromHalfASecond) {
    Scripted s;
    s.http->setResponder([](const net::HttpRequest&) {
        return std::optional(fakes::ScriptedHttpClient::transportError());
    });
    s.client->connect(kMeta, [] {});
    s.run();
    // runNextDelayed moves the manual clock to the next due task and runs it, so the gaps between
    // recorded times are the retry pauses.
    std::vector<milliseconds> attempts{s.scheduler->now()};
    while (attempts.size() < 6 && s.scheduler->runNextDelayed()) {
        attempts.push_back(s.scheduler->now());
    }
    // Six requests: the first handshake and five retries, each of which must be a handshake again.
    ASSERT_EQ(s.http->requests().size(), 6u);
    std::vector<long long> pauses;
    for (std::size_t i = 1; i < attempts.size(); ++i) {
        pauses.push_back((attempts[i] - attempts[i - 1]).count());
    }
    EXPECT_EQ(pauses, (std::vector<long long>{500, 1000, 2000, 4000, 8000}));
    for (const auto& request : s.http->requests()) {
        EXPECT_EQ(bodyOf(request)[0]["channel"], "/meta/handshake");
    }
}

TEST(BayeuxClientTest, OnlyAnEightHundredsRefusalStopsTheHandshake) {
    struct Case {
        int code;
        bool stops;
    };
    // A refusal whose error begins with a code from 800 to 899 ends the handshake. Codes just
    // outside that range, and others such as 402, are retried like transport failures.
    for (const Case c : {Case{800, true}, Case{801, true}, Case{899, true}, Case{799, false},
                         Case{900, false}, Case{402, false}}) {
        Scripted s;
        s.http->setResponder([&](const net::HttpRequest&) {
            return std::optional(fakes::ScriptedHttpClient::ok(
                json::array({{{"channel", "/meta/handshake"},
                              {"successful", false},
                              {"error", std::to_string(c.code) + "::no"}}})
                    .dump()));
        });
        int refusedCode = -1;
        // The three-argument connect supplies a failure action, which receives the refusal as an
        // exception.
        s.client->connect(
            kMeta, [] {},
            [&](std::exception_ptr error) {
                // Recovers the numeric code from the exception. refusedCode stays -1 if the
                // failure action never runs.
                try {
                    std::rethrow_exception(error);
                } catch (const rtc::Exception& e) {
                    refusedCode = e.code();
                }
            });
        s.run();
        // Within a minute, retries fall at 500, 1500, 3500, 7500, 15500 and 31500 ms, and the next
        // at 63500 lies beyond it. A retried refusal therefore reaches seven requests, more than
        // five.
        s.scheduler->advance(milliseconds(60000));
        if (c.stops) {
            EXPECT_EQ(refusedCode, c.code);
            EXPECT_EQ(s.http->requests().size(), 1u) << c.code;
            // A stopped handshake leaves nothing scheduled.
            EXPECT_TRUE(s.scheduler->pendingDueTimes().empty());
        } else {
            EXPECT_EQ(refusedCode, -1);
            EXPECT_GT(s.http->requests().size(), 5u) << c.code;
        }
    }
}

TEST(BayeuxClientTest, ServerWithoutLongPollingFailsTheConnect) {
    Scripted s;
    std::string failure;
    // The success action fails the test if it runs, because the connect must end in the failure
    // action instead.
    s.client->connect(
        kMeta, [] { FAIL(); },
        [&](std::exception_ptr e) { failure = rtc::Exception::describe(e); });
    s.run();
    s.answer(json::array({{{"channel", "/meta/handshake"},
                           {"successful", true},
                           {"clientId", "c"},
                           {"supportedConnectionTypes", {"websocket"}}}})
                 .dump());
    EXPECT_NE(failure.find("Could not negotiate a connection type with the server."),
              std::string::npos);
}

// Replies that cannot be read make the handshake count as failed (and retried), never crash.
TEST(BayeuxClientTest, UnreadableHandshakeRepliesAreRetried) {
    // Each body is unreadable as a handshake reply: not JSON, not an array, not an object inside,
    // or with fields of the wrong type.
    const std::vector<std::string> bodies{
        "", "not json", "{}", "null", "[1,2]", R"(["x"])", R"([{"channel":5}])",
        R"([{"channel":"/meta/handshake","successful":"yes","clientId":"c"}])",
        R"([{"channel":"/meta/handshake","successful":true}])",
        R"([{"channel":"/meta/handshake","successful":true,"clientId":7}])",
        R"([{"channel":"/meta/handshake","successful":false,"error":12}])",
        R"([{"channel":"/meta/handshake","successful":true,"clientId":"c","supportedConnectionTypes":"long-polling"}])",
        // One document per body: a good reply followed by anything is refused as a whole.
        handshakeReply() + std::string(1, '\0') + "garbage",
        handshakeReply() + std::string(1, '\0'), handshakeReply() + " x",
        handshakeReply() + handshakeReply()};
    for (const auto& body : bodies) {
        Scripted s;
        bool connected = false;
        s.client->connect(kMeta, [&] { connected = true; });
        s.run();
        s.answer(body);
        EXPECT_FALSE(connected) << body;
        // A retry must be scheduled for bodies that lack the connection types entirely or begin
        // with a good reply. For the one that lists the types as a string, only the failure to
        // connect is checked.
        if (body.find("supportedConnectionTypes") == std::string::npos ||
            body.starts_with(handshakeReply())) {
            EXPECT_EQ(s.scheduler->pendingDueTimes().size(), 1u) << body;
        }
    }
    Scripted s;
    s.client->connect(kMeta, [] {});
    s.run();
    // A response that is not HTTP at all must also count as a failed handshake and schedule one
    // retry.
    net::HttpResponse notHttp;
    notHttp.outcome = net::HttpResponse::Outcome::NotHttp;
    s.http->answer(notHttp);
    s.run();
    EXPECT_EQ(s.scheduler->pendingDueTimes().size(), 1u);
}

// Connects, subscribes to "/c" (its deliveries into `received`) and leaves the poll waiting.
void subscribeToC(Scripted& s, std::vector<Message>& received) {
    s.client->connect(kMeta, [] {});
    s.run();
    s.answer(handshakeReply());
    // The subscribe is issued after the handshake, while the first poll is already waiting, so it
    // goes out in a POST of its own.
    s.client->subscribe({"/c"}, {}, {}, {}, [&](const Message& m) { received.push_back(m); });
    s.run();
    // Answer the subscribe (a POST of its own) and keep the poll waiting.
    ASSERT_TRUE(s.http->answerWhere(
        [](const net::HttpRequest& r) { return bodyOf(r)[0]["channel"] == "/meta/subscribe"; },
        fakes::ScriptedHttpClient::ok(R"([{"channel":"/meta/subscribe","successful":true}])")));
    s.run();
    ASSERT_EQ(s.waitingBody()[0]["channel"], "/meta/connect");
}

// Polls that bring odd deliveries: readable ones reach the subscription, the rest are dropped.
TEST(BayeuxClientTest, OddDeliveriesAreDroppedOrDeliveredWithoutCrashing) {
    Scripted s;
    std::vector<Message> received;
    ASSERT_NO_FATAL_FAILURE(subscribeToC(s, received));
    // The entries that are not objects, the one with a numeric channel and the one on another
    // channel are skipped. Four /c messages arrive, each with an unreadable field left empty
    // instead of rejecting the message.
    s.answer(R"([{"channel":"/meta/connect","successful":true},
                 5, "x", null, {"channel":7}, {"channel":"/other","data":1},
                 {"channel":"/c"},
                 {"channel":"/c","data":{"a":1},"ext":"bad"},
                 {"channel":"/c","data":2,"ext":{"zorv.tag":3,"zorv.publishing":"nobody"}},
                 {"channel":"/c","data":3,"ext":{"zorv.tag":"t","zorv.publishing":{"clientId":4,"boundRecords":[]}}}])");
    ASSERT_EQ(received.size(), 4u);
    // A /c message without data arrives with null data.
    EXPECT_TRUE(received[0].data.is_null());
    // An ext that is not an object yields no tag.
    EXPECT_FALSE(received[1].tag);
    // A publishing entry that is not an object yields no publishing client, and the numeric tag is
    // dropped too.
    EXPECT_FALSE(received[2].publishingClient);
    ASSERT_TRUE(received[3].publishingClient);
    // A non-string clientId becomes empty, and records given as an array become an empty object.
    EXPECT_EQ(received[3].publishingClient->clientId, "");
    EXPECT_TRUE(received[3].publishingClient->boundRecords.is_object());
    EXPECT_EQ(received[3].tag, "t");
    const json poll = s.waitingBody();
    EXPECT_EQ(poll[0]["channel"], "/meta/connect");
    // The poll sent after these deliveries acks them.
    EXPECT_EQ(poll[0]["ext"]["zorv.ack"], true);
}

// A delivery's data is copied and walked level by level on its way to the subscriber, so a poll
// reply nested beyond the reader's bound is refused as a whole; one within it is delivered.
TEST(BayeuxClientTest, DeliveriesNestedTooDeepAreRefusedWithoutCrashing) {
    struct Case {
        const char* name;
        int levels;
        bool delivered;
    };
    // The reply's array and the message object add two levels to the data's own.
    const Case cases[] = {
        {"within the bound", 62, true},
        {"one beyond", 63, false},
        {"three hundred thousand deep", 300000, false},
    };
    // 62 levels of data plus the array and the message make 64 in all, which is accepted. 63
    // levels make 65, and the whole reply is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s;
        std::vector<Message> received;
        ASSERT_NO_FATAL_FAILURE(subscribeToC(s, received));
        // Builds the nested data as matching runs of brackets, for example 2 levels as "[[]]".
        const std::string data = std::string(c.levels, '[') + std::string(c.levels, ']');
        s.answer(R"([{"channel":"/meta/connect","successful":true},{"channel":"/c","data":)" +
                 data + "}]");
        // 300000 levels must be refused without exhausting the stack while the reply is read or
        // copied.
        EXPECT_EQ(received.size(), c.delivered ? 1u : 0u);
    }
}

TEST(BayeuxClientTest, BrokenStreamForgetsSubscriptionsAndHandshakesWithLastIds) {
    Served s;
    int connects = 0;
    int failures = 0;
    int delivered = 0;
    // The handler counts how many times the stream is reported broken.
    s.client->addStreamFailureHandler([&] { ++failures; });
    BayeuxClient* client = s.client.get();
    s.client->connect(kMeta, [&, client] {
        ++connects;
        client->subscribe({"/c"}, {}, {}, {}, [&](const Message&) { ++delivered; });
    });
    s.run();
    ASSERT_EQ(connects, 1);
    // The server fails the poll it is holding. This must run the failure handlers once, make the
    // client re-handshake and run the connect's success action again, which subscribes once more.
    s.server->breakPolls();
    s.run();
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(connects, 2) << "the connect's success action runs again";
    const auto messages = s.server->received();
    json rehandshake;
    // Keeps the last handshake the server saw, which is the re-handshake.
    for (const auto& m : messages) {
        if (m["channel"] == "/meta/handshake") {
            rehandshake = m;
        }
    }
    // The re-handshake carries the previous client and session ids in ext instead of a clientId
    // field.
    EXPECT_EQ(rehandshake["ext"]["zorv.lcid"], "client1");
    EXPECT_EQ(rehandshake["ext"]["zorv.lsid"], "session1");
    EXPECT_FALSE(rehandshake.contains("clientId"));
    // The server assigns a fresh client id on the re-handshake.
    EXPECT_EQ(s.client->clientId(), "client2");

    // The old subscription is gone: one publication reaches the renewed one only once.
    s.client->publish("/c", "1", "t", {}, {});
    s.run();
    // A single delivery shows the subscription from before the break was not kept alongside the
    // renewed one.
    EXPECT_EQ(delivered, 1);
}

TEST(BayeuxClientTest, FailedPollWithRetryAdvicePollsAgain) {
    Scripted s;
    int failures = 0;
    s.client->addStreamFailureHandler([&] { ++failures; });
    s.client->connect(kMeta, [] {});
    s.run();
    s.answer(handshakeReply());
    ASSERT_EQ(s.waitingBody()[0]["channel"], "/meta/connect");
    // A failed poll with retry advice waits the advised 250 ms and polls again, without counting
    // as a stream failure.
    s.answer(
        R"([{"channel":"/meta/connect","successful":false,"advice":{"reconnect":"retry","interval":250}}])");
    EXPECT_EQ(s.http->waiting(), 0u);
    s.scheduler->advance(milliseconds(250));
    ASSERT_EQ(s.waitingBody()[0]["channel"], "/meta/connect");
    EXPECT_EQ(failures, 0);
    // Without a reply the stream counts as broken.
    s.http->answer(fakes::ScriptedHttpClient::transportError());
    s.run();
    EXPECT_EQ(failures, 1);
    // After the transport failure the client re-handshakes, echoing the client id and session id
    // from the first reply.
    EXPECT_EQ(s.waitingBody()[0]["channel"], "/meta/handshake");
    EXPECT_EQ(s.waitingBody()[0]["ext"]["zorv.lcid"], "c1");
    EXPECT_EQ(s.waitingBody()[0]["ext"]["zorv.lsid"], "s1");
}

// Values given as JSON text (records, published data, the meta object) reach the server exactly as
// written: member order, escaped slashes and \u escapes stay.
TEST(BayeuxClientTest, JsonTextTravelsByteForByte) {
    const std::string meta = R"({"token":"a\/b"})";
    const std::string user = R"({"id":"u1","name":"J\u00e9","role":"presenter","mhistory":""})";
    const std::string description =
        R"({"sdpMessage":"v=0\r\na=x:http:\/\/h\/p\r\n","tieBreaker":"ab","isOffer":true})";
    Scripted s;
    BayeuxClient* client = s.client.get();
    // The same meta text is used both for the handshake and as the join bind's tagged meta.
    s.client->connect(meta, [&, client] {
        client->bind("user", user, {}, {});
        client->bind({{"k", R"(["b","a"])"}}, {"tag", meta}, {}, {});
    });
    s.run();
    // Checked before the handshake is answered: the meta text sits inside the handshake body
    // unchanged.
    EXPECT_NE(s.http->nextWaiting()->body.find(R"("zorv.meta":)" + meta), std::string::npos);
    s.answer(handshakeReply());
    s.client->publish("/c", description, "t", {}, {});
    s.run();
    const auto requests = s.http->requests();
    // Four requests: the handshake, the batch of both binds, the poll and the publication.
    ASSERT_EQ(requests.size(), 4u);
    const std::string& binds = requests[1].body;
    EXPECT_NE(binds.find(R"({"key":"user","value":)" + user + "}"), std::string::npos) << binds;
    EXPECT_NE(binds.find(R"({"key":"k","value":["b","a"]})"), std::string::npos) << binds;
    EXPECT_NE(binds.find(R"("zorv.meta":)" + meta), std::string::npos) << binds;
    EXPECT_NE(requests[3].body.find(R"("data":)" + description), std::string::npos)
        << requests[3].body;
}

TEST(BayeuxClientTest, TextThatIsNotOneJsonDocumentFailsTheOperation) {
    // None of these is exactly one JSON document: they are empty, truncated, followed by more
    // text, or contain an embedded NUL.
    const std::vector<std::string> texts{
        "", "{", "nul", "1 2", "{} x", std::string("[1]\0x", 5), std::string("1\0", 2)};
    for (const auto& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        Scripted s;
        s.client->connect(kMeta, [] {});
        s.run();
        s.answer(handshakeReply());
        const std::size_t before = s.http->requests().size();
        std::vector<std::string> failures;
        auto onFailure = [&](std::exception_ptr e) {
            failures.push_back(rtc::Exception::describe(e));
        };
        // Each operation must fail through its own failure action, in call order, and its success
        // action must never run.
        s.client->publish(
            "/c", text, "t", [] { FAIL(); }, onFailure);
        s.client->bind(
            "k", text, [] { FAIL(); }, onFailure);
        // In a bind of several records, the message names the record that is not JSON, not the
        // first one.
        s.client->bind(
            {{"a", "1"}, {"b", text}}, {}, [] { FAIL(); }, onFailure);
        s.run();
        EXPECT_EQ(failures, (std::vector<std::string>{"The data published on /c is not JSON.",
                                                      R"(The value of record "k" is not JSON.)",
                                                      R"(The value of record "b" is not JSON.)"}));
        // The failures happen before anything is sent, so the request count is unchanged.
        EXPECT_EQ(s.http->requests().size(), before) << "nothing was sent";
    }
}

// A disconnect while a handshake is under way must not leave the client that handshake makes at
// the server: once the reply names it, it is disconnected, and only then is the disconnect
// complete.
TEST(BayeuxClientTest, DisconnectDuringAHandshakeEndsTheClientItMakes) {
    struct Case {
        bool afterBrokenStream;
        bool handshakeSucceeds;
    };
    for (const Case c :
         {Case{false, true}, Case{true, true}, Case{false, false}, Case{true, false}}) {
        SCOPED_TRACE(::testing::Message() << c.afterBrokenStream << c.handshakeSucceeds);
        Scripted s;
        int connected = 0;
        s.client->connect(kMeta, [&] { ++connected; });
        s.run();
        // In this case the first handshake succeeds and its poll then fails, so a re-handshake is
        // under way when the disconnect comes.
        if (c.afterBrokenStream) {
            s.answer(handshakeReply("c1"));
            ASSERT_EQ(s.waitingBody()[0]["channel"], "/meta/connect");
            s.http->answer(fakes::ScriptedHttpClient::transportError());
            s.run();
        }
        ASSERT_EQ(s.waitingBody()[0]["channel"], "/meta/handshake");
        const int connectedBefore = connected;
        bool complete = false;
        s.client->disconnect([&] { complete = true; });
        s.run();
        // The disconnect cannot complete while the handshake's reply is still outstanding.
        EXPECT_FALSE(complete) << "the handshake's outcome is still open";
        if (!c.handshakeSucceeds) {
            // A refused handshake made no client, so the disconnect completes at once and no retry
            // is scheduled.
            s.answer(R"([{"channel":"/meta/handshake","successful":false,"error":"500::busy"}])");
            EXPECT_TRUE(complete);
            EXPECT_EQ(s.http->waiting(), 0u);
            EXPECT_TRUE(s.scheduler->pendingDueTimes().empty()) << "no retry after a disconnect";
            continue;
        }
        json accepted = json::parse(handshakeReply("c2"));
        // The accepted reply carries the id of the waiting handshake.
        accepted[0]["id"] = s.waitingBody()[0]["id"];
        s.answer(accepted.dump());
        // The success action does not run, because the client was disconnected while the handshake
        // was pending.
        EXPECT_EQ(connected, connectedBefore) << "the success action does not run";
        ASSERT_EQ(s.http->waiting(), 1u);
        const json bye = s.waitingBody();
        ASSERT_EQ(bye.size(), 1u);
        EXPECT_EQ(bye[0]["channel"], "/meta/disconnect");
        // The disconnect names the client this handshake made, with the session id from its reply.
        EXPECT_EQ(bye[0]["clientId"], "c2");
        EXPECT_EQ(bye[0]["ext"]["zorv.sessionId"], "s1");
        // The disconnect completes only once its own request has been answered.
        EXPECT_FALSE(complete);
        s.answer(R"([{"channel":"/meta/disconnect","successful":true}])");
        EXPECT_TRUE(complete);
        EXPECT_EQ(s.http->waiting(), 0u);
    }
}

TEST(BayeuxClientTest, FailuresReachTheActionWithTheServerError) {
    Served s;
    s.client->connect(kMeta, [] {});
    s.run();
    std::string error;
    bool ok = false;
    // The invalid text fails the bind, and the description mentions JSON.
    s.client->bind(
        "k", "not json", [] {}, [&](std::exception_ptr e) { error = rtc::Exception::describe(e); });
    s.run();
    EXPECT_NE(error.find("not JSON"), std::string::npos);
    // A restarted server refuses the client's next exchange, which makes the client handshake
    // again. Draining lets that happen before the next bind.
    s.server->restart();
    s.run();
    s.client->bind(
        "k", "1", [&] { ok = true; }, [](std::exception_ptr) {});
    s.run();
    EXPECT_TRUE(ok) << "the restarted server's refusal made the client handshake again";
}

}  // namespace
}  // namespace marv::pubsub
