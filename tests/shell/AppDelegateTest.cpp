/*
 * Runs AppDelegate::handleLaunchUrl end to end against a loopback backend server. A launch link is
 * parsed, its items are taken by position into an auth payload, and two authorised web calls
 * follow on another thread: account first, then ICE. Only when both succeed is the payload
 * current, the TURN pair replaced and the shared service's ICE servers built, and onAuthenticated
 * is posted with the delegate as object. Any failure clears the current payload and posts nothing.
 * The fixture records each observer call with its thread, TURN pair and payload, and a recording
 * log captures the redacted link.
 */
#include "shell/AppDelegate.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "backend/AuthService.h"
#include "backend/Environment.h"
#include "fakes/RecordingSystemLog.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "servers/InstalledBackend.h"
#include "sharing/ScreenShareService.h"
#include "sharing/ScreenShareServiceBase.h"

namespace marv::shell {
namespace {

using namespace std::chrono_literals;
using backend::AuthPayload;
using backend::AuthService;
using backend::Environment;
using servers::InstalledBackend;
using servers::LoopbackBackendServer;
using servers::LoopbackResponse;
using sharing::ScreenShareService;

using fakes::RecordingSystemLog;

// What an observer of "onAuthenticated" found when it ran.
struct Authenticated {
    // Sender of the notification; expected to be the delegate.
    const void* object = nullptr;
    std::thread::id thread;
    // TURN pair read while the observer ran, to show it was replaced before the post.
    std::pair<std::string, std::string> credentials;
    // The current payload at the moment the observer ran.
    std::shared_ptr<AuthPayload> payload;
};

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A single backend shared by the whole process. Resetting its server drops the requests
        // and replies left by earlier tests.
        backend_ = &InstalledBackend::get();
        backend_->server.reset();
        log_ = std::make_shared<RecordingSystemLog>();
        platform::SystemLog::install(log_);
        center_ = std::make_shared<platform::NotificationCenter>();
        platform::NotificationCenter::install(center_);
        // The observer is registered before any link is handled. The lock is needed because the
        // observer runs on the delegate's worker thread while the test reads seen_.
        center_->addObserver(
            this, "onAuthenticated", nullptr, [this](const platform::Notification& n) {
                std::lock_guard lock(mutex_);
                seen_.push_back({n.object, std::this_thread::get_id(),
                                 Environment::turnCredentials(), AuthService::currentPayload()});
            });
        // Mode, API host and TURN pair are process-wide, so each test restarts from mode 5, the
        // loopback host and a known old pair. The failure cases check that this pair stays
        // untouched.
        ScreenShareService::mode = 5;
        Environment::setApiHost(backend_->server.hostPort());
        Environment::setTurnCredentials("old-user", "old-pass");
        delegate_ = std::make_shared<AppDelegate>();
    }

    void TearDown() override { platform::SystemLog::install(nullptr); }

    // Waits until `count` web calls have completed since the test began.
    bool waitCalls(std::size_t count) {
        // The client's finished count runs across tests, so the target is offset by
        // startFinished_.
        return backend_->client->waitFinished(startFinished_ + count, 10s);
    }

    std::vector<Authenticated> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    InstalledBackend* backend_ = nullptr;
    // Set when the fixture is constructed, before SetUp runs, to the number of calls earlier tests
    // already finished.
    std::size_t startFinished_ = InstalledBackend::get().client->finished();
    std::shared_ptr<RecordingSystemLog> log_;
    std::shared_ptr<platform::NotificationCenter> center_;
    std::shared_ptr<AppDelegate> delegate_;
    std::mutex mutex_;
    std::vector<Authenticated> seen_;
};

TEST_F(AppDelegateTest, LinkToAuthenticatedEndToEnd) {
    // Values are percent-decoded, so tok%2B1 becomes tok+1, while a literal + stays a plus
    // (ref+2). mid and exp pass through as text.
    delegate_->handleLaunchUrl("marv://launch?at=tok%2B1&rt=ref+2&mid=m-9&exp=3600");
    // Two finished calls: account, then ICE.
    ASSERT_TRUE(waitCalls(2));

    const auto account = backend_->server.requestsTo(LoopbackBackendServer::kAccountPath);
    ASSERT_EQ(account.size(), 1u);
    // Checking the raw head pins the exact header name, the "bearer" prefix and the CRLF framing,
    // not only the parsed value.
    EXPECT_NE(account[0].rawHead.find("\r\nAuthorization: bearer tok+1\r\n"), std::string::npos);
    const auto ice = backend_->server.requestsTo(LoopbackBackendServer::kIcePath);
    ASSERT_EQ(ice.size(), 1u);
    EXPECT_EQ(ice[0].header("Authorization"), "bearer tok+1");

    const auto observed = seen();
    ASSERT_EQ(observed.size(), 1u);
    // The post came from the delegate and ran off the test thread.
    EXPECT_EQ(observed[0].object, delegate_.get());
    EXPECT_NE(observed[0].thread, std::this_thread::get_id());
    // The TURN pair from the good replies was already in place when the observer ran.
    EXPECT_EQ(observed[0].credentials,
              std::make_pair(std::string("turn-user"), std::string("turn-pass")));
    ASSERT_TRUE(observed[0].payload);
    EXPECT_TRUE(observed[0].payload->success);
    EXPECT_EQ(observed[0].payload->access_token, "tok+1");
    EXPECT_EQ(observed[0].payload->refresh_token, "ref+2");
    EXPECT_EQ(observed[0].payload->meetingId, "m-9");
    EXPECT_EQ(observed[0].payload->expires, "3600");
    // role and userid appear nowhere in the link; they come from the account reply.
    EXPECT_EQ(observed[0].payload->role, "presenter");
    EXPECT_EQ(observed[0].payload->userid, "u-17");
    EXPECT_EQ(AuthService::currentPayload(), observed[0].payload);

    // The shared conference service built its STUN and TURN entries from the new credentials.
    auto service =
        std::dynamic_pointer_cast<sharing::ScreenShareServiceBase>(ScreenShareService::shared());
    ASSERT_TRUE(service);
    const auto servers = service->iceServers();
    // One STUN and one TURN entry.
    ASSERT_EQ(servers.size(), 2u);

    // The log line names the items but carries none of their values.
    const auto lines = log_->lines();
    ASSERT_EQ(lines.size(), 1u);
    // Each item keeps its name while its value becomes <redacted>, so no token reaches the log.
    EXPECT_EQ(lines[0], "marv://launch?at=<redacted>&rt=<redacted>&mid=<redacted>&exp=<redacted>");
}

TEST_F(AppDelegateTest, FailedCallsClearThePayloadAndPostNothing) {
    struct Case {
        std::string what;
        std::string failingPath;
        LoopbackResponse reply;
        std::size_t calls;
    };
    // A reply with empty raw text: the connection closes with no response at all.
    LoopbackResponse dropped;
    dropped.raw = "";
    // calls counts the web calls that finish. An account failure stops after one call. An ICE
    // failure comes after a successful account call, so it makes two.
    const std::vector<Case> cases = {
        {"account 401", LoopbackBackendServer::kAccountPath, LoopbackResponse::text("", 401), 1},
        {"account not JSON", LoopbackBackendServer::kAccountPath, LoopbackResponse::text("x"), 1},
        {"account closed", LoopbackBackendServer::kAccountPath, dropped, 1},
        {"ice 500", LoopbackBackendServer::kIcePath, LoopbackResponse::text("", 500), 2},
        {"ice array", LoopbackBackendServer::kIcePath, LoopbackResponse::json("[]"), 2},
    };
    // Running total, because the finished count keeps growing from case to case.
    std::size_t calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend_->server.reset();
        backend_->server.setReply(c.failingPath, c.reply);
        delegate_->handleLaunchUrl("marv://l?a=tok&b=r&c=m&d=e");
        calls += c.calls;
        ASSERT_TRUE(waitCalls(calls));
        // Every failure clears the payload and leaves the old TURN pair. ICE is requested only
        // when the account call succeeded.
        EXPECT_EQ(AuthService::currentPayload(), nullptr);
        EXPECT_EQ(backend_->server.requestsTo(LoopbackBackendServer::kIcePath).size(),
                  c.calls == 2 ? 1u : 0u);
        EXPECT_TRUE(seen().empty());
        EXPECT_EQ(Environment::turnCredentials(),
                  std::make_pair(std::string("old-user"), std::string("old-pass")));
    }
}

TEST_F(AppDelegateTest, TokenThatDecodesToALineBreakNeverReachesTheWire) {
    // Each token percent-decodes to a CR, a LF or a NUL byte inside the bearer value.
    for (const std::string token :
         {"tok%0D%0AX-Injected:%20yes", "tok%0AX-Injected:%20yes", "tok%0DX", "tok%00X"}) {
        SCOPED_TRACE(token);
        backend_->server.reset();
        const std::size_t before = backend_->client->finished();
        delegate_->handleLaunchUrl("marv://l?a=" + token + "&b=r&c=m&d=e");
        // The call still counts as finished, one per link, so the test can wait on it.
        ASSERT_TRUE(backend_->client->waitFinished(before + 1, 10s));
        // Reported as a call that got no response: the payload is cleared, nothing posted.
        EXPECT_EQ(AuthService::currentPayload(), nullptr);
        // The server saw no request at all, so the bad header never went out.
        EXPECT_TRUE(backend_->server.requests().empty());
        EXPECT_TRUE(seen().empty());
    }
}

TEST_F(AppDelegateTest, TwoLinksInQuickSuccessionEachRunTheirSequence) {
    // hold makes account requests wait until release, so both links are in flight together.
    backend_->server.hold(LoopbackBackendServer::kAccountPath);
    delegate_->handleLaunchUrl("marv://l?a=first&b=r&c=m&d=e");
    // The placeholder payload left by the first link.
    const auto afterFirst = AuthService::currentPayload();
    delegate_->handleLaunchUrl("marv://l?a=second&b=r&c=m&d=e");
    // The second link replaces the placeholder with a new empty record.
    EXPECT_NE(AuthService::currentPayload(), afterFirst);
    // Both account requests must have reached the listener before either is answered.
    ASSERT_TRUE(backend_->server.https().waitForRequests(2, 10s));

    // Answers every held account request with the server's good reply.
    backend_->server.release(LoopbackBackendServer::kAccountPath,
                             LoopbackBackendServer::goodReply(LoopbackBackendServer::kAccountPath));
    // Four finished calls: two account and two ICE.
    ASSERT_TRUE(waitCalls(4));
    // Each reply is handled as it arrives and each successful sequence posts again; which
    // payload stays current depends on the order the replies came in.
    EXPECT_EQ(seen().size(), 2u);
    // A multiset, because the order in which the requests are stored is not fixed.
    std::multiset<std::string> bearers;
    for (const auto& request : backend_->server.requestsTo(LoopbackBackendServer::kAccountPath)) {
        bearers.insert(request.header("Authorization").value_or(""));
    }
    EXPECT_EQ(bearers, (std::multiset<std::string>{"bearer first", "bearer second"}));
    EXPECT_EQ(backend_->server.requestsTo(LoopbackBackendServer::kIcePath).size(), 2u);
}

TEST_F(AppDelegateTest, LaunchLinkShapesAndTheirEffects) {
    // Every accepted link holds the account reply, so the effects of the link alone show.
    struct Case {
        std::string what;
        std::string link;
        bool logged;
        // Whether the link starts the web calls and replaces the payload.
        bool accepted;
        // ScreenShareService::mode expected after the link is handled.
        int mode;
        std::string apiHost;  // "=" stands for the loopback host, unchanged
        std::string bearer;
    };
    // Links with four to six items, each with a value, are accepted. The fifth item is the mode:
    // parsed as in LaunchLink::parseMode and clamped to int (4294967311 gives INT_MAX); text that
    // does not parse leaves 5. The sixth is an API host, and the link is accepted only if it
    // equals the current one.
    const std::vector<Case> cases = {
        {"four items", "marv://l?a=A&r=R&m=M&e=E", true, true, 5, "=", "A"},
        {"names play no part", "marv://l?x=A&y=R&z=M&w=E", true, true, 5, "=", "A"},
        {"mode 15", "marv://l?a=A&r=R&m=M&e=E&mode=15", true, true, 15, "=", "A"},
        {"mode +15", "marv://l?a=A&r=R&m=M&e=E&mode=%2B15", true, true, 15, "=", "A"},
        {"mode -3", "marv://l?a=A&r=R&m=M&e=E&mode=-3", true, true, -3, "=", "A"},
        {"mode empty", "marv://l?a=A&r=R&m=M&e=E&mode=", true, true, 5, "=", "A"},
        {"mode abc", "marv://l?a=A&r=R&m=M&e=E&mode=abc", true, true, 5, "=", "A"},
        {"mode 20 digits", "marv://l?a=A&r=R&m=M&e=E&mode=12345678901234567890", true, true, 5, "=",
         "A"},
        {"mode beyond int", "marv://l?a=A&r=R&m=M&e=E&mode=4294967311", true, true,
         std::numeric_limits<int>::max(), "=", "A"},
        // The base URLs were built from the loopback host by the first accepted link: a link
        // naming another host is dropped whole, its mode included.
        {"other api host", "marv://l?a=A&r=R&m=M&e=E&mode=15&h=other.example", true, false, 5, "=",
         ""},
        {"empty api host", "marv://l?a=A&r=R&m=M&e=E&mode=15&h=", true, false, 5, "=", ""},
        {"same api host", "marv://l?a=A&r=R&m=M&e=E&mode=15&h={host}", true, true, 15, "=", "A"},
        {"plus stays", "marv://l?a=A+B&r=R&m=M&e=E", true, true, 5, "=", "A+B"},
        {"empty expiry", "marv://l?a=A&r=R&m=M&e=", true, true, 5, "=", "A"},
        {"three items", "marv://l?a=A&r=R&m=M", true, false, 5, "=", ""},
        {"seven items", "marv://l?a=A&r=R&m=M&e=E&f=5&g=h&i=j", true, false, 5, "=", ""},
        {"fourth without =", "marv://l?a=A&r=R&m=M&e", true, false, 5, "=", ""},
        {"fifth without =", "marv://l?a=A&r=R&m=M&e=E&mode", true, false, 5, "=", ""},
        {"no query", "marv://l/path", true, false, 5, "=", ""},
        {"not a URL", "marv://l?a=A B&r=R&m=M&e=E", false, false, 5, "=", ""},
    };
    // A marked payload, so an untouched current payload can be told apart from a replaced one.
    const auto sentinel = std::make_shared<AuthPayload>();
    sentinel->access_token = "sentinel";
    std::size_t accepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backend_->server.reset();
        // Holding the account reply keeps each accepted link's sequence open while the case
        // inspects it.
        backend_->server.hold(LoopbackBackendServer::kAccountPath);
        ScreenShareService::mode = 5;
        Environment::setApiHost(backend_->server.hostPort());
        AuthService::setCurrentPayload(sentinel);
        // Baselines, so each case checks only what its own link added.
        const std::size_t logged = log_->lines().size();
        const std::size_t sent = backend_->client->sent();

        std::string link = c.link;
        // Puts the loopback host:port in place of "{host}", which is 6 characters long.
        if (const auto at = link.find("{host}"); at != std::string::npos) {
            link.replace(at, 6, backend_->server.hostPort());
        }
        delegate_->handleLaunchUrl(link);

        // Every link that parses is logged, accepted or not; only the unparsable "not a URL" link
        // is not.
        EXPECT_EQ(log_->lines().size(), logged + (c.logged ? 1 : 0));
        EXPECT_EQ(ScreenShareService::mode.load(), c.mode);
        EXPECT_EQ(Environment::apiHost(),
                  c.apiHost == "=" ? backend_->server.hostPort() : c.apiHost);
        // A rejected link leaves the sentinel payload in place and sends nothing.
        if (!c.accepted) {
            EXPECT_EQ(AuthService::currentPayload(), sentinel);
            EXPECT_EQ(backend_->client->sent(), sent);
            continue;
        }
        // A fresh, empty record stands for the session while the payload is awaited.
        const auto placeholder = AuthService::currentPayload();
        ASSERT_TRUE(placeholder);
        EXPECT_NE(placeholder, sentinel);
        EXPECT_EQ(placeholder->access_token, "");
        // The identity base URL was built by the first link: a new API host does not move it.
        ASSERT_TRUE(backend_->server.https().waitForRequests(1, 10s));
        const auto account = backend_->server.requestsTo(LoopbackBackendServer::kAccountPath);
        ASSERT_EQ(account.size(), 1u);
        // The bearer is the first item's decoded value, whatever its name.
        EXPECT_EQ(account[0].header("Authorization"), "bearer " + c.bearer);
        ++accepted;
        // A 401 ends the sequence after one call, so the next case starts with nothing pending.
        // Each accepted link therefore adds exactly one finished call.
        backend_->server.release(LoopbackBackendServer::kAccountPath,
                                 LoopbackResponse::text("", 401));
        ASSERT_TRUE(backend_->client->waitFinished(startFinished_ + accepted, 10s));
        EXPECT_EQ(AuthService::currentPayload(), nullptr);
    }
}

// The base URLs are built from the first link's host; a later link naming another host must not
// have its token carried to the first one.
TEST_F(AppDelegateTest, LaterLinkNamingAnotherHostSendsItsTokenNowhere) {
    // The host the base URLs were built from.
    const std::string hostA = backend_->server.hostPort();
    struct Step {
        std::string what;
        std::string hostItem;  // appended as the sixth item; empty: five items only
        std::string token;
        bool sent;
    };
    // Every link carries mode=7, so a rejected step can be seen leaving mode at 5.
    const std::vector<Step> steps = {
        {"host A", "&h=" + hostA, "tokA", true},
        {"then host B", "&h=127.0.0.2:9", "tokB", false},
        {"host A again", "&h=" + hostA, "tokA2", true},
        {"no sixth item", "", "tokN", true},
    };
    std::size_t calls = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ScreenShareService::mode = 5;
        const std::size_t sent = backend_->client->sent();
        const auto before = AuthService::currentPayload();
        delegate_->handleLaunchUrl("marv://l?a=" + step.token + "&b=r&c=m&d=e&mode=7" +
                                   step.hostItem);
        if (!step.sent) {
            // The link naming host B is dropped whole: nothing is sent, and the payload, mode and
            // API host all stay as they were.
            EXPECT_EQ(backend_->client->sent(), sent);
            EXPECT_EQ(AuthService::currentPayload(), before);
            EXPECT_EQ(ScreenShareService::mode.load(), 5);
            EXPECT_EQ(Environment::apiHost(), hostA);
            continue;
        }
        EXPECT_EQ(ScreenShareService::mode.load(), 7);
        // Each accepted step makes two calls, account and ICE.
        calls += 2;
        ASSERT_TRUE(waitCalls(calls));
    }
    std::vector<std::string> bearers;
    for (const auto& request : backend_->server.requestsTo(LoopbackBackendServer::kAccountPath)) {
        bearers.push_back(request.header("Authorization").value_or(""));
    }
    // tokB never appears in any header.
    EXPECT_EQ(bearers, (std::vector<std::string>{"bearer tokA", "bearer tokA2", "bearer tokN"}));
}

}  // namespace
}  // namespace marv::shell
