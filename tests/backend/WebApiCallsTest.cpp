/*
 * Runs the backend web calls against a loopback HTTPS server installed as the backend, checking
 * for each call the request it sends and how each kind of reply is sorted into a delegate report,
 * no report, or printed output. RecordingDelegate stands in for every delegate and notes the
 * thread each report comes on; run() waits on the installed client's finished count so any report
 * has been delivered before the checks. Each case resets the server, so replies and recorded
 * requests never carry over between cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/Ably.h"
#include "backend/Account.h"
#include "backend/AuthService.h"
#include "backend/BackendTexts.h"
#include "backend/Environment.h"
#include "backend/Ice.h"
#include "backend/LiveSwitch.h"
#include "backend/Tenant.h"
#include "servers/InstalledBackend.h"

namespace marv::backend {
namespace {

using namespace std::chrono_literals;
using servers::LoopbackBackendServer;
using servers::LoopbackResponse;

using Backend = servers::InstalledBackend;

// Implements every delegate; records each record it gets with the thread it came on.
class RecordingDelegate : public AccountDelegate,
                          public IceDelegate,
                          public TenantDelegate,
                          public AblyDelegate,
                          public LiveSwitchDelegate {
public:
    // One report: the record handed to the delegate and the thread that delivered it, which tells
    // a synchronous failure from a completion.
    struct Entry {
        std::shared_ptr<WebApiResult> record;
        std::thread::id thread;
    };

    // calls, when given, is shared with the test so it can count reports after the delegate itself
    // has been released.
    explicit RecordingDelegate(std::shared_ptr<int> calls = nullptr) : calls_(std::move(calls)) {}

    void didFinishGetPayload(std::shared_ptr<AuthPayload> r) override { add(r); }
    void didFinishGetIce(std::shared_ptr<GetIceResult> r) override { add(r); }
    void didFinishGetTenantId(std::shared_ptr<GetTenantIdResult> r) override { add(r); }
    void didFinishGetAbly(std::shared_ptr<GetAblyResult> r) override { add(r); }
    void didFinishGetLiveSwitch(std::shared_ptr<GetLiveSwitchResult> r) override { add(r); }

    // Returns a copy under the lock, since reports may arrive on another thread while the test
    // reads.
    std::vector<Entry> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    void add(std::shared_ptr<WebApiResult> record) {
        std::lock_guard lock(mutex_);
        // The id is taken inside the delegate call, so it names the thread that delivered the
        // report.
        entries_.push_back({std::move(record), std::this_thread::get_id()});
        if (calls_) {
            ++*calls_;
        }
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::shared_ptr<int> calls_;
};

// What distinguishes the five calls for the table tests.
struct CallKind {
    std::string name;
    std::string path;
    bool needsPayload;
    // Starts one call on the given delegate; run() then waits for it to finish.
    std::function<void(std::shared_ptr<RecordingDelegate>)> start;
    // The fields a good reply fills, as "name=value" lines.
    std::function<std::string(const WebApiResult&)> fields;
};

// Tenant is left out because its body is taken as text rather than JSON; it has its own test
// below.
std::vector<CallKind> callKinds() {
    return {
        {"Account", LoopbackBackendServer::kAccountPath, false,
         [](std::shared_ptr<RecordingDelegate> d) {
             // By the expected good fields, A, R, M and E land in access_token, refresh_token,
             // meetingId and expires.
             Account(d, Environment::identityApiUrl()).getPayload("A", "R", "M", "E");
         },
         [](const WebApiResult& r) {
             const auto& p = dynamic_cast<const AuthPayload&>(r);
             // Joined with '|' so every field, empty ones included, is compared in one string; a
             // failed record gives only the separators.
             return p.userid + "|" + p.access_token + "|" + p.expires + "|" + p.refresh_token +
                    "|" + p.role + "|" + p.username + "|" + p.meetingId + "|" + p.liveswitch_token +
                    "|" + p.liveswitch_clientId + "|" + p.deviceId + "|" + p.tenantId + "|" +
                    p.applicationId;
         }},
        {"Ice", LoopbackBackendServer::kIcePath, true,
         [](std::shared_ptr<RecordingDelegate> d) { Ice(d).getIce(); },
         [](const WebApiResult& r) {
             const auto& i = dynamic_cast<const GetIceResult&>(r);
             return i.Username + "|" + i.Password;
         }},
        {"Ably", LoopbackBackendServer::kAblyPath, false,
         [](std::shared_ptr<RecordingDelegate> d) { Ably("ably-token", d).getAbly("m9"); },
         [](const WebApiResult& r) {
             const auto& a = dynamic_cast<const GetAblyResult&>(r);
             return a.Token + "|" + a.UserId + "|" + a.TenantId;
         }},
        {"LiveSwitch", LoopbackBackendServer::kLiveSwitchPath, false,
         [](std::shared_ptr<RecordingDelegate> d) {
             // The bearer token checked for this call is the second argument, ls-token.
             LiveSwitch("ignored", "ls-token", d).getLiveSwitch("m9");
         },
         [](const WebApiResult& r) {
             const auto& l = dynamic_cast<const GetLiveSwitchResult&>(r);
             return l.Token + "|" + l.UserId + "|" + l.ClientId + "|" + l.DeviceId + "|" +
                    l.TenantId + "|" + l.ApplicationId;
         }},
    };
}

// Account's good reply fills userid and role beside the four echoed arguments; the remaining
// fields stay empty.
std::string expectedGoodFields(const std::string& name) {
    if (name == "Account")
        return "u-17|A|E|R|presenter||M|||||";
    if (name == "Ice")
        return "turn-user|turn-pass";
    if (name == "Ably")
        return "T|U|N";
    return "T|U|C|D|N|A";
}

// Ice uses the current payload's access token set in SetUp; the others send the token they were
// given.
std::string expectedToken(const std::string& name) {
    if (name == "Account")
        return "A";
    if (name == "Ably")
        return "ably-token";
    if (name == "LiveSwitch")
        return "ls-token";
    return "session token";
}

// Builds a reply whose last key is missing (nonText false) or holds the number 42 (nonText true).
// Example for Ice: false gives {"Username":"u"}, true gives {"Username":"u","Password":42}.
std::string badKeyBody(const std::string& name, bool nonText) {
    const std::string bad = nonText ? "42" : "";
    auto item = [&](const std::string& key, const std::string& value, bool last) {
        if (last && !nonText)
            return std::string();
        return "\"" + key + "\":" + (last ? bad : "\"" + value + "\"");
    };
    auto join = [](std::vector<std::string> parts) {
        std::string out = "{";
        for (const auto& p : parts) {
            if (p.empty())
                continue;
            // A comma goes only after the first kept part, so a skipped empty part leaves no stray
            // separator.
            if (out.size() > 1)
                out += ",";
            out += p;
        }
        return out + "}";
    };
    if (name == "Account")
        return join({item("role", "r", false), item("userid", "", true)});
    if (name == "Ice")
        return join({item("Username", "u", false), item("Password", "", true)});
    if (name == "Ably") {
        return join(
            {item("Token", "T", false), item("UserId", "U", false), item("TenantId", "", true)});
    }
    return join({item("ApplicationId", "A", false), item("ClientId", "C", false),
                 item("Token", "T", false), item("DeviceId", "D", false),
                 item("UserId", "U", false), item("TenantId", "", true)});
}

class WebApiCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend_ = &Backend::get();
        // The backend is shared by the whole process; reset clears replies and recorded requests
        // from earlier cases.
        backend_->server.reset();
        auto payload = std::make_shared<AuthPayload>();
        // Calls needing the payload read this session token; tests that want none clear it
        // themselves.
        payload->access_token = "session token";
        AuthService::setCurrentPayload(payload);
    }

    // Starts the call, waits until its completion has returned, and gives the delegate's
    // entries and what the call wrote to standard output.
    std::vector<RecordingDelegate::Entry> run(const CallKind& kind, std::string* output) {
        auto delegate = std::make_shared<RecordingDelegate>();
        // The wait targets one completion more than before, so it returns once this call's
        // completion has run, report included.
        const std::size_t before = backend_->client->finished();
        ::testing::internal::CaptureStdout();
        kind.start(delegate);
        const bool finished = backend_->client->waitFinished(before + 1, 10s);
        // Standard output is released even on timeout, so a stuck call does not leave capture on
        // for later cases.
        const std::string captured = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(finished);
        if (output) {
            *output = captured;
        }
        return delegate->entries();
    }

    Backend* backend_ = nullptr;
};

TEST_F(WebApiCallsTest, EachJsonCallSortsEveryReplyBranch) {
    struct Branch {
        std::string what;
        LoopbackResponse reply;
        bool reported;
        bool success;
        std::string error;
        std::string output;
    };
    const std::string noOutput;
    const std::string parseFailure = std::string(texts::kJsonParseFailure) + "\n";
    for (const CallKind& kind : callKinds()) {
        // An empty raw reply stands for the server closing the connection without a response.
        LoopbackResponse dropped;
        dropped.raw = "";
        // A missing key, a number where text is wanted and an empty object give no report and
        // print nothing; an array is reported as not a dictionary without printing; unparsable
        // bodies are reported and also print the parse failure. 401, 404, 500 and even 204 are
        // reported as invalid whatever the body.
        const std::vector<Branch> branches = {
            {"good JSON", LoopbackBackendServer::goodReply(kind.path), true, true, "", noOutput},
            {"missing key", LoopbackResponse::json(badKeyBody(kind.name, false)), false, false, "",
             noOutput},
            {"non-text value", LoopbackResponse::json(badKeyBody(kind.name, true)), false, false,
             "", noOutput},
            {"empty object", LoopbackResponse::json("{}"), false, false, "", noOutput},
            {"array", LoopbackResponse::json("[{\"role\":\"r\"}]"), true, false,
             "not json dictionary", noOutput},
            {"empty body", LoopbackResponse::json(""), true, false, "not json dictionary",
             parseFailure},
            {"hello", LoopbackResponse::text("hello"), true, false, "not json dictionary",
             parseFailure},
            {"lone string", LoopbackResponse::json("\"t10\""), true, false, "not json dictionary",
             parseFailure},
            {"good JSON, NUL, more",
             LoopbackResponse::json(LoopbackBackendServer::goodReply(kind.path).body +
                                    std::string("\0{}", 3)),
             true, false, "not json dictionary", parseFailure},
            {"not UTF-8", LoopbackResponse::text("{\"role\":\"\xff\xfe\"}"), true, false,
             "not json dictionary", parseFailure},
            {"401", LoopbackResponse::text("denied", 401), true, false,
             "received invalid response: 401", noOutput},
            {"404", LoopbackResponse::text("", 404), true, false, "received invalid response: 404",
             noOutput},
            {"500", LoopbackResponse::json("{}", 500), true, false,
             "received invalid response: 500", noOutput},
            {"204", LoopbackResponse::text("", 204), true, false, "received invalid response: 204",
             noOutput},
            {"connection closed", dropped, true, false, "did not receive response from server",
             noOutput},
        };
        for (const Branch& branch : branches) {
            SCOPED_TRACE(kind.name + ": " + branch.what);
            backend_->server.reset();
            backend_->server.setReply(kind.path, branch.reply);
            std::string output;
            const auto entries = run(kind, &output);
            EXPECT_EQ(output, branch.output);

            const auto requests = backend_->server.requests();
            ASSERT_GE(requests.size(), 1u);
            EXPECT_EQ(requests.back().method, "GET");
            EXPECT_EQ(requests.back().path, kind.path);
            // Exactly one Authorization header, found in the raw head with this capitalisation and
            // the lower-case bearer scheme.
            EXPECT_EQ(requests.back().headerCount("Authorization"), 1u);
            EXPECT_NE(requests.back().rawHead.find("\r\nAuthorization: bearer " +
                                                   expectedToken(kind.name) + "\r\n"),
                      std::string::npos);
            EXPECT_TRUE(requests.back().body.empty());

            if (!branch.reported) {
                EXPECT_TRUE(entries.empty()) << "no report means no delegate call";
                continue;
            }
            ASSERT_EQ(entries.size(), 1u);
            // Reports after a reply come on another thread than the test's, unlike the synchronous
            // failures below.
            EXPECT_NE(entries[0].thread, std::this_thread::get_id());
            EXPECT_EQ(entries[0].record->success, branch.success);
            EXPECT_EQ(entries[0].record->error, branch.error);
            if (branch.success) {
                EXPECT_EQ(kind.fields(*entries[0].record), expectedGoodFields(kind.name));
            } else {
                // A failure carries its text alone: no argument or reply field is filled.
                const std::string good = expectedGoodFields(kind.name);
                // Example for Ice: the good fields hold one separator, so a failure must give
                // exactly "|".
                EXPECT_EQ(kind.fields(*entries[0].record),
                          std::string(std::count(good.begin(), good.end(), '|'), '|'));
            }
        }
    }
}

TEST_F(WebApiCallsTest, ClosedPortGivesNoResponse) {
    // A port nothing listens on gives a connect failure, reported as no response.
    const std::string url =
        "https://127.0.0.1:" + std::to_string(servers::LoopbackHttpsServer::unusedPort()) +
        "/identity";
    auto delegate = std::make_shared<RecordingDelegate>();
    const std::size_t before = backend_->client->finished();
    Account(delegate, url).getPayload("A", "R", "M", "E");
    ASSERT_TRUE(backend_->client->waitFinished(before + 1, 10s));
    const auto entries = delegate->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].record->success);
    EXPECT_EQ(entries[0].record->error, "did not receive response from server");
}

TEST_F(WebApiCallsTest, EmptyTokenStillSendsTheHeader) {
    auto delegate = std::make_shared<RecordingDelegate>();
    const std::size_t before = backend_->client->finished();
    // An empty access token is not refused: the header goes out with nothing after the scheme.
    Account(delegate, Environment::identityApiUrl()).getPayload("", "R", "M", "E");
    ASSERT_TRUE(backend_->client->waitFinished(before + 1, 10s));
    const auto requests = backend_->server.requestsTo(LoopbackBackendServer::kAccountPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].rawHead.find("\r\nAuthorization: bearer \r\n"), std::string::npos)
        << requests[0].rawHead;
}

TEST_F(WebApiCallsTest, CallsNeedingThePayloadFailBeforeReturningAndSendNothing) {
    // Without a current payload, Ice and Tenant report at once on the calling thread, so entries
    // are read without waiting, and neither the client nor the server sees anything.
    AuthService::setCurrentPayload(nullptr);
    const std::size_t sentBefore = backend_->client->sent();
    auto delegate = std::make_shared<RecordingDelegate>();
    Ice(delegate).getIce();
    Tenant(delegate).getTenantId();
    // Reported on this thread, before the calls returned.
    const auto entries = delegate->entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        EXPECT_FALSE(entry.record->success);
        EXPECT_EQ(entry.record->error, "user not authenticated");
        EXPECT_EQ(entry.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(backend_->client->sent(), sentBefore);
    EXPECT_TRUE(backend_->server.requests().empty());
}

TEST_F(WebApiCallsTest, DelegateReleasedBeforeTheReplyGetsNothing) {
    // Holding the reply lets the test drop its only delegate reference while the request is in
    // flight.
    backend_->server.hold(LoopbackBackendServer::kIcePath);
    auto calls = std::make_shared<int>(0);
    auto delegate = std::make_shared<RecordingDelegate>(calls);
    const std::size_t before = backend_->client->finished();
    Ice(delegate).getIce();
    ASSERT_TRUE(backend_->server.https().waitForRequests(1, 10s));
    // The test holds no other reference, so the completion finds no delegate and the counter stays
    // at zero.
    delegate.reset();
    backend_->server.release(LoopbackBackendServer::kIcePath,
                             LoopbackBackendServer::goodReply(LoopbackBackendServer::kIcePath));
    // Waiting for the finish proves the completion ran, so a zero count is not just a report that
    // has yet to arrive.
    ASSERT_TRUE(backend_->client->waitFinished(before + 1, 10s));
    EXPECT_EQ(*calls, 0);
}

TEST_F(WebApiCallsTest, TenantTakesTheWholeBodyWithoutDoubleQuotes) {
    // fields is null because this test reads tenantId directly.
    const CallKind tenant{"Tenant", LoopbackBackendServer::kTenantPath, true,
                          [](std::shared_ptr<RecordingDelegate> d) { Tenant(d).getTenantId(); },
                          nullptr};
    struct Case {
        std::string body;
        bool reported;
        std::string tenantId;
    };
    // The body is taken whole with every double quote removed, nothing trimmed and no JSON
    // parsing: a"b gives ab, three quotes give empty, braces and newlines stay. Only a body that
    // is not valid UTF-8 goes unreported.
    const std::vector<Case> cases = {
        {"\"t10\"", true, "t10"},
        {"a\"b", true, "ab"},
        {"\"\"\"", true, ""},
        {"", true, ""},
        {"t10\n", true, "t10\n"},
        {" t 1 ", true, " t 1 "},
        {"{\"tenant\":\"t10\"}", true, "{tenant:t10}"},
        {"[1,2]", true, "[1,2]"},
        {"t\xff\xfe", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        backend_->server.reset();
        backend_->server.setReply(tenant.path, LoopbackResponse::text(c.body));
        std::string output;
        const auto entries = run(tenant, &output);
        EXPECT_EQ(output, "");
        const auto requests = backend_->server.requestsTo(tenant.path);
        ASSERT_EQ(requests.size(), 1u);
        // Tenant sends the session payload's token.
        EXPECT_EQ(requests[0].header("Authorization"), "bearer session token");
        if (!c.reported) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(entries[0].record->success);
        EXPECT_EQ(entries[0].record->error, "");
        EXPECT_EQ(dynamic_cast<const GetTenantIdResult&>(*entries[0].record).tenantId, c.tenantId);
    }

    // Even a well-formed quoted body is refused under these statuses, 204 included.
    for (int status : {401, 404, 500, 204}) {
        backend_->server.reset();
        backend_->server.setReply(tenant.path, LoopbackResponse::text("\"t10\"", status));
        const auto entries = run(tenant, nullptr);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_FALSE(entries[0].record->success);
        EXPECT_EQ(entries[0].record->error, "received invalid response: " + std::to_string(status));
    }
}

TEST_F(WebApiCallsTest, MeetingIdentifierIsOneQueryValue) {
    struct Case {
        std::string meetingId;
        std::string target;
    };
    // The meeting id is percent-encoded as one query value, so &, = and # cannot add parameters or
    // a fragment; a space becomes %20, not +.
    const std::vector<Case> cases = {
        {"m9", "/resource/api/ably?meetingId=m9"},
        {"a&admin=1#x", "/resource/api/ably?meetingId=a%26admin%3D1%23x"},
        {"sp ace/+", "/resource/api/ably?meetingId=sp%20ace%2F%2B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meetingId);
        backend_->server.reset();
        auto delegate = std::make_shared<RecordingDelegate>();
        const std::size_t before = backend_->client->finished();
        Ably("ably-token", delegate).getAbly(c.meetingId);
        ASSERT_TRUE(backend_->client->waitFinished(before + 1, 10s));
        const auto requests = backend_->server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, c.target);
        // Decoding the received query must give back the original id exactly.
        EXPECT_EQ(requests[0].queryItem("meetingId"), c.meetingId);
    }
}

TEST_F(WebApiCallsTest, UrlWithAnInvalidHostIsNotSent) {
    const std::size_t sentBefore = backend_->client->sent();
    // Each base has a path with a space, an empty host, a fragment before the path, a space in the
    // host, userinfo, or plain http; each is refused on the calling thread with the no-response
    // text.
    for (const std::string base :
         {"https://evil.example/x y/identity", "https:///identity", "https://h/#/identity",
          "https://a b/identity", "https://host@127.0.0.1/identity", "http://127.0.0.1/identity"}) {
        SCOPED_TRACE(base);
        auto delegate = std::make_shared<RecordingDelegate>();
        Account(delegate, base).getPayload("A", "R", "M", "E");
        const auto entries = delegate->entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_FALSE(entries[0].record->success);
        EXPECT_EQ(entries[0].record->error, "did not receive response from server");
    }
    // None of the refused URLs reaches the client's send count.
    EXPECT_EQ(backend_->client->sent(), sentBefore);
}

}  // namespace
}  // namespace marv::backend
