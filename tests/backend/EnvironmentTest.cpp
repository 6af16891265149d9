/*
 * Checks the process-wide settings: URL building from the API host, base URLs fixed at first use,
 * a capture size that only drops, host validation, TURN credentials, the current auth payload, and
 * that a call is not sent when its base URL comes from an invalid host. Cases needing settings not
 * yet built run in a child process, so their changes stay there.
 */
#include "backend/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "backend/AuthService.h"
#include "backend/Ice.h"
#include "net/HttpClient.h"

namespace marv::backend {
namespace {

// The settings are process-wide and built once, so every case that needs a fresh start runs in
// a child process of its own.
void inFreshProcess(const std::function<bool()>& body) {
    // The child exits 0 only when the body returns true; a failed check inside it shows only as a
    // nonzero exit.
    EXPECT_EXIT(std::exit(body() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(EnvironmentTest, MakeUrlConcatenatesTheHostInForceNow) {
    inFreshProcess([] {
        Environment::setApiHost("h");
        const bool plain = Environment::makeUrl("/identity") == "https://h/identity";
        Environment::setApiHost("");
        // makeUrl joins scheme, host and path as given: no check for an empty host, no separator
        // added, no escaping.
        const bool empty = Environment::makeUrl("/identity") == "https:///identity";
        Environment::setApiHost("h2:8443");
        const bool noEscape = Environment::makeUrl("a b") == "https://h2:8443a b";
        return plain && empty && noEscape;
    });
}

TEST(EnvironmentTest, BaseUrlsAreBuiltOnceAtTheirFirstUse) {
    inFreshProcess([] {
        Environment::setApiHost("first.example");
        // The identity URL is fixed at this first read; the resource and server URLs, first read
        // after the change, take the second host.
        const std::string identity = Environment::identityApiUrl();
        Environment::setApiHost("second.example");
        return identity == "https://first.example/identity" &&
               Environment::identityApiUrl() == identity &&
               Environment::resourceApiUrl() == "https://second.example/resource" &&
               Environment::tessalineServerUrl() == "https://second.example/stun/tessaline.ashx";
    });
}

TEST(EnvironmentTest, CaptureSizeIsOnlyLowered) {
    struct Case {
        std::vector<std::int64_t> scores;
        float width;
        float height;
    };
    // Score 3 lowers to 640x360 and 2 to 1200x675; nothing raises it again (3 then 2 stays at
    // 640x360), and 1, 0, 4, -1 or 99 leave 1600x900.
    const std::vector<Case> cases = {
        {{}, 1600, 900},    {{3}, 640, 360},     {{3, 2, 1}, 640, 360}, {{2}, 1200, 675},
        {{2, 3}, 640, 360}, {{2, 2}, 1200, 675}, {{1}, 1600, 900},      {{0, 4, -1, 99}, 1600, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.scores));
        // A fresh child per case, so each starts from the default size.
        inFreshProcess([&] {
            for (auto score : c.scores) {
                Environment::capResolution(score);
            }
            return Environment::captureWidth() == c.width &&
                   Environment::captureHeight() == c.height;
        });
    }
}

TEST(EnvironmentTest, HostValidation) {
    struct Case {
        const char* host;
        bool valid;
    };
    // Allowed: dotted names with hyphens, underscores or a trailing dot, IPv4, bracketed IPv6, and
    // a port, though not 0 or 65536. Refused: empty, empty or non-numeric port, path, query,
    // userinfo, space, fragment, leading hyphen, broken brackets, empty label and percent escapes.
    const Case cases[] = {
        {"api.example.com", true},
        {"localhost", true},
        {"127.0.0.1:8443", true},
        {"[::1]", true},
        {"[::1]:443", true},
        {"a-b.c_d.example.", true},
        {"", false},
        {"h:", false},
        {"h:0", false},
        {"h:65536", false},
        {"h:12a", false},
        {"evil.example/x?y=", false},
        {"user@host", false},
        {"a b", false},
        {"host#frag", false},
        {"-bad.example", false},
        {"[::1", false},
        {"[zz]", false},
        {"h..example", false},
        {"%2e.example", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Environment::isValidHost(c.host), c.valid) << c.host;
    }
}

TEST(EnvironmentTest, TurnCredentialsAreStoredAsOnePair) {
    Environment::setTurnCredentials("user", "pass");
    EXPECT_EQ(Environment::turnUsername(), "user");
    EXPECT_EQ(Environment::turnPassword(), "pass");
    EXPECT_EQ(Environment::turnCredentials(),
              std::make_pair(std::string("user"), std::string("pass")));
}

TEST(EnvironmentTest, ReaderKeepsThePayloadItTook) {
    auto first = std::make_shared<AuthPayload>();
    first->access_token = "old";
    AuthService::setCurrentPayload(first);
    // The reader's copy keeps the old payload alive after replacement, so it never changes under
    // the reader.
    const auto taken = AuthService::currentPayload();
    AuthService::setCurrentPayload(std::make_shared<AuthPayload>());
    EXPECT_EQ(taken->access_token, "old");
    EXPECT_EQ(AuthService::currentPayload()->access_token, "");
    // Clearing it leaves no session behind for later cases in this process.
    AuthService::setCurrentPayload(nullptr);
    EXPECT_EQ(AuthService::currentPayload(), nullptr);
}

// Records what would have gone out.
class CountingHttpClient : public net::HttpClient {
public:
    void send(net::HttpRequest, Completion) override { ++sent; }
    int sent = 0;
};

class RecordingIceDelegate : public IceDelegate {
public:
    void didFinishGetIce(std::shared_ptr<GetIceResult> result) override { last = result; }
    std::shared_ptr<GetIceResult> last;
};

TEST(EnvironmentTest, CallsOnABaseUrlFromAnInvalidHostAreNotSent) {
    inFreshProcess([] {
        auto client = std::make_shared<CountingHttpClient>();
        net::HttpClient::install(client);
        Environment::setApiHost("evil.example/x?y=");
        auto payload = std::make_shared<AuthPayload>();
        payload->access_token = "secret";
        AuthService::setCurrentPayload(payload);
        auto delegate = std::make_shared<RecordingIceDelegate>();
        // The refused call is still reported, as a no-response failure, and the counting client
        // must see no send.
        Ice(delegate).getIce();
        return client->sent == 0 && delegate->last && !delegate->last->success &&
               delegate->last->error == "did not receive response from server";
    });
}

}  // namespace
}  // namespace marv::backend
