/*
 * Tests AblyClient against fakes that SetUp installs process-wide: a manual main queue, a scripted
 * HTTP client that answers token requests on demand, and a factory that records every realtime
 * client the wrapper makes. A connect sends the token request, and its answer (or a direct
 * didFinishGetAbly) makes a realtime client. Test code then drives that client's connection
 * states, channel messages and presence events, and checks what reaches RecordingDelegate, which
 * logs each callback as a short line. Tests compare these lines step by step through takeCalls().
 * TearDown closes the wrapper and runs the queue, so the release that close() posts takes place
 * before the next test.
 */
#include "sharing/AblyClient.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/FakeRealtimeClient.h"
#include "fakes/ManualMainQueue.h"
#include "fakes/ScriptedHttpClient.h"
#include "net/HttpClient.h"

namespace marv::sharing {
namespace {

using nlohmann::json;
using realtime::ConnectionState;
using realtime::PresenceAction;

// The presence channel is the main channel name plus the "/pres" suffix that the fixture passes to
// the AblyClient constructor.
constexpr const char* kChannel = "t1/m9/screenshare";
constexpr const char* kPresenceChannel = "t1/m9/screenshare/pres";
// Presence events from exactly this client id count as the wrapper's own and are ignored. An id
// that differs only in case, such as "U1", counts as foreign.
constexpr const char* kOwnId = "u1";

// Records every delegate call as one line, in order.
class RecordingDelegate : public AblyClientDelegate {
public:
    // Keeps the whole message for field checks and logs "message".
    void receiveCallbackWithMessage(const AblyMessage& message) override {
        std::lock_guard lock(mutex);
        messages.push_back(message);
        calls.push_back("message");
    }
    void userJoinCallbackWithUser(const AblyJoin& join) override { user("join", join); }
    // A leave is recorded as an AblyJoin so that the user list and the log share one format:
    // "leave <id>".
    void userLeaveCallbackWithUser(const AblyLeave& leave) override {
        user("leave", AblyJoin{leave.Channel, leave.User});
    }
    void userExistsCallbackWithUser(const AblyJoin& join) override { user("exists", join); }
    void connected() override { add("connected"); }
    void failed() override { add("failed"); }

    // Returns the log and empties it, so each check sees only the calls made since the previous
    // take.
    std::vector<std::string> takeCalls() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }

    // The recording methods and takeCalls() lock it while they change or read the log.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<AblyMessage> messages;
    std::vector<AblyJoin> users;

private:
    void add(const std::string& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    // A join without a user record is logged with "?", for example a leave whose data held no
    // readable text.
    void user(const std::string& call, const AblyJoin& join) {
        std::lock_guard lock(mutex);
        users.push_back(join);
        calls.push_back(call + " " + (join.User ? join.User->id : "?"));
    }
};

// mhistory is the field that assertions use to tell one record of the same user from another, for
// example "OWN-CLIENT" and "NEWER".
BindUser makeUser(std::string id, std::string mhistory) {
    BindUser user;
    user.id = std::move(id);
    user.name = "Name of " + user.id;
    user.role = "presenter";
    user.mhistory = std::move(mhistory);
    return user;
}

// Builds one incoming presence event. A nullopt clientId models an event without a sender id.
realtime::PresenceMessage presence(PresenceAction action, std::optional<std::string> clientId,
                                   json data) {
    realtime::PresenceMessage event;
    event.action = action;
    event.clientId = std::move(clientId);
    event.data = std::move(data);
    return event;
}

// The record as a web participant enters it: JSON text.
json textRecord(const std::string& id) {
    // toJson() gives a JSON text value, which the wrapper reads as a member record. toDictionary()
    // gives a map, which it skips on enter and present.
    return makeUser(id, "M-" + id).toJson();
}

class AblyClientTest : public testing::Test {
protected:
    void SetUp() override {
        // The wrapper already exists (it is a member initializer), but it reaches the queue, HTTP
        // client and factory only when called, so installing them here is early enough.
        platform::MainQueue::install(mainQueue);
        net::HttpClient::install(http);
        AblyClient::installClientFactory(realtimeClients);
        wrapper->setDelegate(delegate);
    }

    // A wrapper whose client still has listeners is held by them (the design keeps a dropped,
    // open wrapper alive until close()): closing it here, and running the release that close()
    // posts to the main queue, frees both when the test lets go.
    void TearDown() override {
        if (wrapper) {
            wrapper->close();
        }
        mainQueue->run();
        // Uninstalling the factory after the queue has run keeps this fixture's fake from serving
        // later tests.
        AblyClient::installClientFactory(nullptr);
    }

    // Gives didFinishGetAbly the backend result directly, so a test can skip the HTTP round trip.
    static std::shared_ptr<backend::GetAblyResult> tokenResult(bool success, std::string token) {
        auto result = std::make_shared<backend::GetAblyResult>();
        result->success = success;
        result->Token = std::move(token);
        return result;
    }

    // A wrapper with a realtime client that has reached connected and a subscription.
    std::shared_ptr<fakes::FakeRealtimeClient> connectedAndSubscribed() {
        // The states go Connecting then Connected, as a real connection would. The subscribe comes
        // after Connected, and takeCalls() drops "connected" so each test sees only its own calls.
        wrapper->didFinishGetAbly(tokenResult(true, "rt-token"));
        auto client = realtimeClients->lastClient();
        client->setState(ConnectionState::Connecting);
        client->setState(ConnectionState::Connected);
        wrapper->subscribe(kChannel, kOwnId, makeUser(kOwnId, "OWN-CLIENT"));
        delegate->takeCalls();
        return client;
    }

    // Returns null for a channel the wrapper never asked the current client for; tests use this to
    // check what was registered.
    std::shared_ptr<fakes::FakeRealtimeChannel> channel(const std::string& name) {
        return realtimeClients->lastClient()->existingChannel(name);
    }

    std::shared_ptr<fakes::ManualMainQueue> mainQueue = std::make_shared<fakes::ManualMainQueue>();
    std::shared_ptr<fakes::ScriptedHttpClient> http = std::make_shared<fakes::ScriptedHttpClient>();
    std::shared_ptr<fakes::FakeRealtimeClientFactory> realtimeClients =
        std::make_shared<fakes::FakeRealtimeClientFactory>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<AblyClient> wrapper = std::make_shared<AblyClient>("access-token", "/pres");
};

TEST_F(AblyClientTest, TokenRequestThenClientWithTheServiceOptionsThenConnect) {
    // The space in the meeting id must reach the URL as "%20". No client exists until the token
    // reply arrives.
    wrapper->connect("m 9");
    ASSERT_EQ(http->requests().size(), 1u);
    const auto request = http->requests()[0];
    EXPECT_NE(request.url.find("/resource/api/ably?meetingId=m%209"), std::string::npos);
    EXPECT_EQ(realtimeClients->clients().size(), 0u);
    EXPECT_EQ(wrapper->client(), nullptr);

    ASSERT_TRUE(http->answer(
        fakes::ScriptedHttpClient::ok(R"({"Token":"rt token/1","UserId":"u1","TenantId":"t1"})")));
    auto client = realtimeClients->lastClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(wrapper->client(), client);
    const auto& options = client->options();
    // The token from the reply, spaces and slash included, goes to the client unchanged.
    EXPECT_EQ(options.token, "rt token/1");
    EXPECT_TRUE(options.tls);
    EXPECT_EQ(options.tlsPort, 443);
    EXPECT_FALSE(options.autoConnect);
    EXPECT_FALSE(options.echoMessages);
    EXPECT_TRUE(options.queueMessages);
    EXPECT_TRUE(options.endpoint.empty());
    EXPECT_TRUE(options.extraCaCertificatesPem.empty());

    // The endpoint setting points the next client at a local service.
    AblyClient::setRealtimeEndpoint("ws://127.0.0.1:8080");
    wrapper->didFinishGetAbly(tokenResult(true, "rt"));
    AblyClient::setRealtimeEndpoint("");
    EXPECT_EQ(realtimeClients->lastClient()->options().endpoint, "ws://127.0.0.1:8080");
    // The first client got exactly one state listener and one connect call. No delegate call
    // happens before a state change.
    EXPECT_EQ(client->stateListenerCount(), 1u);
    EXPECT_EQ(client->connectCalls(), 1);
    EXPECT_TRUE(delegate->takeCalls().empty());
}

TEST_F(AblyClientTest, TokenFailuresReportFailedAndMakeNoClient) {
    struct Case {
        const char* name;
        net::HttpResponse reply;
    };
    net::HttpResponse serverError = fakes::ScriptedHttpClient::ok("{}");
    serverError.status = 500;
    const Case cases[] = {
        {"no response", fakes::ScriptedHttpClient::transportError()},
        {"status 500", serverError},
        {"not a JSON object", fakes::ScriptedHttpClient::ok("[1]")},
        {"empty token", fakes::ScriptedHttpClient::ok(R"({"Token":"","UserId":"","TenantId":""})")},
    };
    // All cases run on the same wrapper, one after another, each with its own connect and reply.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wrapper->connect("m9");
        ASSERT_TRUE(http->answer(c.reply));
        EXPECT_EQ(delegate->takeCalls(), std::vector<std::string>{"failed"});
        EXPECT_EQ(wrapper->client(), nullptr);
        EXPECT_TRUE(realtimeClients->clients().empty());
    }
    // A reply that lacks a key the call reads ends it without any report.
    wrapper->connect("m9");
    // This reply has a token but no UserId or TenantId.
    ASSERT_TRUE(http->answer(fakes::ScriptedHttpClient::ok(R"({"Token":"rt"})")));
    EXPECT_TRUE(delegate->takeCalls().empty());
    EXPECT_EQ(wrapper->client(), nullptr);
}

TEST_F(AblyClientTest, ConnectionStatesMapToConnectedAndFailed) {
    wrapper->didFinishGetAbly(tokenResult(true, "rt"));
    auto client = realtimeClients->lastClient();
    struct Step {
        ConnectionState state;
        std::vector<std::string> expected;
    };
    // Only Connected maps to "connected", and only Disconnected and Failed map to "failed".
    // Connecting, Suspended, Closing and Closed report nothing.
    const Step steps[] = {
        {ConnectionState::Connecting, {}},
        {ConnectionState::Connected, {"connected"}},
        // A transport drop and the client's own recovery.
        {ConnectionState::Disconnected, {"failed"}},
        {ConnectionState::Connecting, {}},
        {ConnectionState::Connected, {"connected"}},
        {ConnectionState::Suspended, {}},
        {ConnectionState::Failed, {"failed"}},
        {ConnectionState::Closing, {}},
        {ConnectionState::Closed, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(realtime::toString(step.state)));
        client->setState(step.state);
        EXPECT_EQ(delegate->takeCalls(), step.expected);
    }
}

TEST_F(AblyClientTest, ANewConnectOrALaterTokenResultClosesTheClientItReplaces) {
    // Two connects leave two token requests waiting. Their answers arrive in order, and each
    // answer makes a client that replaces the one before.
    wrapper->connect("m9");
    wrapper->connect("m9");
    ASSERT_EQ(http->waiting(), 2u);
    const auto reply = fakes::ScriptedHttpClient::ok(R"({"Token":"rt","UserId":"","TenantId":""})");
    ASSERT_TRUE(http->answer(reply));
    auto first = realtimeClients->lastClient();
    ASSERT_TRUE(http->answer(reply));
    auto second = realtimeClients->lastClient();
    ASSERT_NE(first, second);
    // Replacing the first client closed it once.
    EXPECT_EQ(first->closeCalls(), 1);
    EXPECT_EQ(wrapper->client(), second);

    // A new connect closes the current client at once and clears it, before its own token arrives.
    wrapper->connect("m9");
    EXPECT_EQ(second->closeCalls(), 1);
    EXPECT_EQ(wrapper->client(), nullptr);
}

TEST_F(AblyClientTest, PublishNeedsAClientAndSendsTheDictionaryUnderOneName) {
    PeerMessage message;
    message.tag = "offer";
    message.clientId = "A";
    message.data = "{\"sdpMessage\":\"v=0\"}";
    message.toClientId = "B";
    message.role = "presenter";
    // Without a client, publish returns false and makes no client.
    EXPECT_FALSE(wrapper->publish(message, kChannel));
    EXPECT_TRUE(realtimeClients->clients().empty());

    // Handed over before connected: the realtime client queues it.
    wrapper->didFinishGetAbly(tokenResult(true, "rt"));
    EXPECT_TRUE(wrapper->publish(message, kChannel));
    auto published = channel(kChannel)->published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].name, "publish");
    EXPECT_EQ(published[0].data, message.toDictionary());
}

TEST_F(AblyClientTest, SubscribeListensOnceOnTheChannelAndItsPresenceChannel) {
    // A subscribe made before any client exists is not replayed when the client is created.
    wrapper->subscribe(kChannel, kOwnId, makeUser(kOwnId, "C"));
    wrapper->didFinishGetAbly(tokenResult(true, "rt"));
    auto client = realtimeClients->lastClient();
    // Before the client existed nothing was registered.
    EXPECT_TRUE(client->channelNames().empty());

    // Repeated subscribes on the same client add no listeners: each count stays at one.
    for (int i = 0; i < 3; ++i) {
        wrapper->subscribe(kChannel, kOwnId, makeUser(kOwnId, "C"));
    }
    ASSERT_NE(channel(kChannel), nullptr);
    ASSERT_NE(channel(kPresenceChannel), nullptr);
    // Messages are listened to only on the main channel, and presence only on the presence
    // channel.
    EXPECT_EQ(channel(kChannel)->messageListenerCount(), 1u);
    EXPECT_EQ(channel(kChannel)->presenceListenerCount(), 0u);
    EXPECT_EQ(channel(kPresenceChannel)->presenceListenerCount(), 1u);
    EXPECT_EQ(channel(kPresenceChannel)->messageListenerCount(), 0u);

    realtime::Message message;
    message.data = json({{"tag", "screen"}, {"data", "{}"}});
    channel(kChannel)->deliver(message);
    ASSERT_EQ(delegate->takeCalls(), std::vector<std::string>{"message"});
    EXPECT_EQ(delegate->messages[0].Channel, kChannel);
    ASSERT_TRUE(delegate->messages[0].Data);
    EXPECT_EQ(delegate->messages[0].Data->tag, "screen");

    // A new realtime client gets listeners of its own.
    wrapper->didFinishGetAbly(tokenResult(true, "rt"));
    wrapper->subscribe(kChannel, kOwnId, makeUser(kOwnId, "C"));
    EXPECT_EQ(channel(kChannel)->messageListenerCount(), 1u);
}

TEST_F(AblyClientTest, MessagesWhoseDataIsNoMapAreDropped) {
    connectedAndSubscribed();
    // A JSON string, null, a number, an array and binary data are each dropped without a callback.
    const json datas[] = {json("{\"tag\":\"offer\"}"), json(nullptr), json(5), json::array({"tag"}),
                          json::binary({1, 2, 3})};
    for (const json& data : datas) {
        realtime::Message message;
        message.data = data;
        channel(kChannel)->deliver(message);
    }
    EXPECT_TRUE(delegate->takeCalls().empty());
    // Any name is taken; a map with wrong types still makes a message with absent fields.
    realtime::Message odd;
    odd.name = "something-else";
    odd.data = json({{"tag", 1}, {"clientId", "A"}});
    channel(kChannel)->deliver(odd);
    ASSERT_EQ(delegate->takeCalls().size(), 1u);
    EXPECT_FALSE(delegate->messages.back().Data->tag);
    EXPECT_EQ(delegate->messages.back().Data->clientId, "A");
}

// The wrapper holds the delegate only weakly, as the expired weak pointer shows. The test passes
// if the delivery after that returns without a crash.
TEST_F(AblyClientTest, MessageAfterTheDelegateIsGoneIsDroppedUnread) {
    connectedAndSubscribed();
    std::weak_ptr<RecordingDelegate> weak = delegate;
    delegate.reset();
    ASSERT_TRUE(weak.expired());
    realtime::Message message;
    message.data = json({{"tag", "screen"}});
    channel(kChannel)->deliver(message);
    SUCCEED();
}

TEST_F(AblyClientTest, PresenceEventsByActionAndSender) {
    struct Case {
        const char* name;
        realtime::PresenceMessage event;
        std::vector<std::string> calls;
        bool entersAndRequestsMembers;
    };
    // Each case gives the expected delegate calls, and whether the wrapper answers by entering its
    // own record once and asking once for the member list.
    const Case cases[] = {
        {"own enter", presence(PresenceAction::Enter, kOwnId, textRecord(kOwnId)), {}, false},
        {"own leave", presence(PresenceAction::Leave, kOwnId, textRecord(kOwnId)), {}, false},
        {"enter", presence(PresenceAction::Enter, "u2", textRecord("u2")), {"join u2"}, true},
        {"present", presence(PresenceAction::Present, "u2", textRecord("u2")), {"exists u2"}, true},
        {"leave", presence(PresenceAction::Leave, "u2", textRecord("u2")), {"leave u2"}, true},
        {"absent", presence(PresenceAction::Absent, "u2", textRecord("u2")), {}, true},
        // A repeated enter of another member arrives as an update: answering it would loop.
        {"update", presence(PresenceAction::Update, "u2", textRecord("u2")), {}, false},
        {"no client id",
         presence(PresenceAction::Enter, std::nullopt, textRecord("u3")),
         {"join u3"},
         true},
        {"own id differs in case",
         presence(PresenceAction::Enter, "U1", textRecord("U1")),
         {"join U1"},
         true},
        // Data that is no text (a map, as this wrapper enters its own) gives no callback.
        {"map data",
         presence(PresenceAction::Enter, "u2", makeUser("u2", "M").toDictionary()),
         {},
         true},
        {"no data", presence(PresenceAction::Enter, "u2", json(nullptr)), {}, true},
        {"present with map data",
         presence(PresenceAction::Present, "u2", makeUser("u2", "M").toDictionary()),
         {},
         true},
        // A leave counts whatever its data: the member is gone.
        {"leave without data",
         presence(PresenceAction::Leave, "u2", json(nullptr)),
         {"leave ?"},
         true},
        {"leave with map data",
         presence(PresenceAction::Leave, "u2", makeUser("u2", "M").toDictionary()),
         {"leave ?"},
         true},
        // Unreadable text is still a member, with an empty record.
        {"unreadable text",
         presence(PresenceAction::Enter, "u2", json("not json")),
         {"join "},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh delegate per case keeps its users list free of earlier cases' entries.
        delegate = std::make_shared<RecordingDelegate>();
        // The previous case's wrapper is open: it would live on with its connection.
        wrapper->close();
        mainQueue->run();
        wrapper = std::make_shared<AblyClient>("access-token", "/pres");
        wrapper->setDelegate(delegate);
        // The fresh wrapper gets a fresh realtime client, so enter and members-request counts
        // start at zero.
        connectedAndSubscribed();
        auto presenceChannel = channel(kPresenceChannel);
        presenceChannel->deliverPresence(c.event);
        EXPECT_EQ(delegate->takeCalls(), c.calls);
        for (const auto& user : delegate->users) {
            EXPECT_EQ(user.Channel, kChannel);
        }
        auto entered = presenceChannel->entered();
        // Only foreign events other than updates make the wrapper enter again and request members.
        // Its own events and updates make it do neither.
        EXPECT_EQ(entered.size(), c.entersAndRequestsMembers ? 1u : 0u);
        EXPECT_EQ(presenceChannel->membersRequestCount(), c.entersAndRequestsMembers ? 1u : 0u);
        if (!entered.empty()) {
            EXPECT_EQ(entered[0].clientId, kOwnId);
            // The entered data is the record passed to subscribe, as a map; its role is read under
            // the "role =" key.
            EXPECT_EQ(entered[0].data, makeUser(kOwnId, "OWN-CLIENT").toDictionary());
            EXPECT_EQ(entered[0].data.at("role ="), "presenter");
        }
    }
}

TEST_F(AblyClientTest, EveryForeignEventEntersAgainAndMembersListsReportEachReadableMember) {
    connectedAndSubscribed();
    auto presenceChannel = channel(kPresenceChannel);
    // Each foreign enter adds one enter and one pending members request, giving two of each.
    presenceChannel->deliverPresence(presence(PresenceAction::Enter, "u2", textRecord("u2")));
    presenceChannel->deliverPresence(presence(PresenceAction::Enter, "u3", textRecord("u3")));
    EXPECT_EQ(presenceChannel->entered().size(), 2u);
    EXPECT_EQ(presenceChannel->pendingMembersRequests(), 2u);
    delegate->takeCalls();

    // The own member (entered as a map) and a member without data are skipped; the rest is
    // handed on in list order, for each pending request.
    presenceChannel->answerMembers({
        presence(PresenceAction::Present, kOwnId, makeUser(kOwnId, "C").toDictionary()),
        presence(PresenceAction::Present, "u3", textRecord("u3")),
        presence(PresenceAction::Present, "u4", json()),
        presence(PresenceAction::Present, "u2", textRecord("u2")),
    });
    EXPECT_EQ(delegate->takeCalls(),
              (std::vector<std::string>{"exists u3", "exists u2", "exists u3", "exists u2"}));

    // A members request answered with an error is harmless.
    presenceChannel->deliverPresence(presence(PresenceAction::Leave, "u3", textRecord("u3")));
    delegate->takeCalls();
    presenceChannel->answerMembers({}, realtime::ErrorInfo{90001, 400, "channel failed"});
    EXPECT_TRUE(delegate->takeCalls().empty());
}

TEST_F(AblyClientTest, ARepeatedSubscribeEntersTheNewestRecord) {
    connectedAndSubscribed();
    // Subscribing again on the same client replaces the record that later enters use, adding no
    // listener: u2 is joined once, and the enter carries "NEWER".
    wrapper->subscribe(kChannel, kOwnId, makeUser(kOwnId, "NEWER"));
    auto presenceChannel = channel(kPresenceChannel);
    presenceChannel->deliverPresence(presence(PresenceAction::Enter, "u2", textRecord("u2")));
    ASSERT_EQ(presenceChannel->entered().size(), 1u);
    EXPECT_EQ(presenceChannel->entered()[0].data.at("mhistory"), "NEWER");
    EXPECT_EQ(delegate->takeCalls(), std::vector<std::string>{"join u2"});
}

// The owner may drop the wrapper without closing it: the connection then keeps reporting. Once
// closed, the wrapper goes when nobody else holds it, rather than living on with its client.
TEST_F(AblyClientTest, ADroppedWrapperLivesOnUntilItsConnectionIsClosed) {
    connectedAndSubscribed();
    std::weak_ptr<AblyClient> weak = wrapper;
    // The realtime client's listeners still hold the wrapper, so dropping the fixture's reference
    // does not free it.
    wrapper.reset();
    ASSERT_FALSE(weak.expired());
    realtime::Message message;
    message.data = json({{"tag", "screen"}});
    channel(kChannel)->deliver(message);
    EXPECT_EQ(delegate->takeCalls(), std::vector<std::string>{"message"});

    // close() closes the client at once. The wrapper is released only when the main queue runs the
    // step that close() posted.
    weak.lock()->close();
    EXPECT_EQ(realtimeClients->lastClient()->closeCalls(), 1);
    mainQueue->run();
    EXPECT_TRUE(weak.expired());
    // After the release, a delivery on the old channel reaches no delegate.
    channel(kChannel)->deliver(message);
    EXPECT_TRUE(delegate->takeCalls().empty());
}

// A close while the token is on its way ends that connect: the token, when it comes, opens no
// connection that would report "connected" after the close, and a failed request reports
// nothing either. A later connect works as ever.
TEST_F(AblyClientTest, CloseEndsAConnectStillWaitingForItsToken) {
    const auto token = fakes::ScriptedHttpClient::ok(R"({"Token":"rt","UserId":"","TenantId":""})");
    struct Case {
        const char* what;
        net::HttpResponse reply;
    };
    const std::vector<Case> cases = {
        {"token", token},
        {"failed request", fakes::ScriptedHttpClient::transportError()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto closing = std::make_shared<AblyClient>("access-token", "/pres");
        closing->setDelegate(delegate);
        // Earlier cases made clients, so the count is taken before each case and compared
        // afterwards.
        const auto before = realtimeClients->clients().size();
        closing->connect("m9");
        closing->close();
        ASSERT_TRUE(http->answer(c.reply));
        // Running the queue performs anything that the late reply posted. Still no client is made,
        // and no call reaches the delegate.
        mainQueue->run();
        EXPECT_EQ(realtimeClients->clients().size(), before);
        EXPECT_EQ(closing->client(), nullptr);
        EXPECT_TRUE(delegate->takeCalls().empty());

        // The same wrapper can connect again after such a close: the next token makes a client and
        // connects it once.
        closing->connect("m9");
        ASSERT_TRUE(http->answer(token));
        ASSERT_NE(closing->client(), nullptr);
        EXPECT_EQ(realtimeClients->lastClient()->connectCalls(), 1);
        closing->close();
        mainQueue->run();
    }
}

TEST_F(AblyClientTest, CloseClosesTheConnectionAndKeepsTheClient) {
    // A close with no client does nothing, and it does not stop a later token result from making a
    // client.
    wrapper->close();
    wrapper->didFinishGetAbly(tokenResult(true, "rt"));
    auto client = realtimeClients->lastClient();
    wrapper->close();
    EXPECT_EQ(client->closeCalls(), 1);
    // After close the wrapper still returns the closed client.
    EXPECT_EQ(wrapper->client(), client);
}

}  // namespace
}  // namespace marv::sharing
