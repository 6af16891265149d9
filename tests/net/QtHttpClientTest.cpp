#include "net/QtHttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "servers/LoopbackConnectProxy.h"
#include "servers/LoopbackHttpsServer.h"
#include "support/ScopedEnvironment.h"

namespace marv::net {
namespace {

using namespace std::chrono_literals;
using servers::LoopbackHttpsServer;
using servers::LoopbackRequest;
using servers::LoopbackResponder;
using servers::LoopbackResponse;
using servers::TestCertificate;

// Collects completions, which arrive on the client's worker thread.
class Completions {
public:
    HttpClient::Completion completion() {
        return [this](const HttpResponse& response) {
            std::lock_guard lock(mutex_);
            responses_.push_back(response);
            threads_.push_back(std::this_thread::get_id());
            changed_.notify_all();
        };
    }

    std::optional<HttpResponse> waitFirst(std::chrono::milliseconds deadline = 10s) {
        if (!waitFor(1, deadline)) {
            return std::nullopt;
        }
        std::lock_guard lock(mutex_);
        return responses_.front();
    }

    bool waitFor(std::size_t count, std::chrono::milliseconds deadline) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return responses_.size() >= count; });
    }

    std::size_t count() {
        std::lock_guard lock(mutex_);
        return responses_.size();
    }

    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HttpResponse> responses_;
    std::vector<std::thread::id> threads_;
};

QtHttpClient::Options trusting(const LoopbackHttpsServer& server) {
    QtHttpClient::Options options;
    options.extraCaCertificatesPem = {server.certificate().caCertificatePem()};
    return options;
}

HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.headers = {{"Authorization", "bearer tok en"}};
    return request;
}

class QtHttpClientTest : public ::testing::Test {
protected:
    QtHttpClientTest()
        : server_(
              [this](const LoopbackRequest& request, std::shared_ptr<LoopbackResponder> responder) {
                  handle(request, std::move(responder));
              },
              LoopbackHttpsServer::Options{TestCertificate::shared()}),
          client_(std::make_unique<QtHttpClient>(trusting(server_))) {}

    virtual void handle(const LoopbackRequest& request,
                        std::shared_ptr<LoopbackResponder> responder) {
        std::lock_guard lock(mutex_);
        if (request.path == "/hold") {
            held_.push_back(std::move(responder));
            return;
        }
        if (request.path == "/status404") {
            responder->reply(LoopbackResponse::text("nope", 404));
        } else if (request.path == "/garbage") {
            LoopbackResponse raw;
            raw.raw = "hello there, this is no HTTP\r\n\r\n";
            responder->reply(raw);
        } else if (request.path == "/truncated") {
            LoopbackResponse raw;
            raw.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab";
            responder->reply(raw);
        } else if (request.path == "/chunked") {
            LoopbackResponse raw;
            raw.raw =
                "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: "
                "chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n";
            responder->reply(raw);
        } else if (request.path == "/badchunk") {
            LoopbackResponse raw;
            raw.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab";
            responder->reply(raw);
        } else if (request.path == "/untilclose") {
            LoopbackResponse raw;
            raw.raw = "HTTP/1.1 500 Oops\r\nContent-Type: text/plain\r\n\r\nall of it";
            responder->reply(raw);
        } else if (request.path == "/badstatus") {
            LoopbackResponse raw;
            raw.raw = "HTTP/1.1 2x0 OK\r\n\r\n";
            responder->reply(raw);
        } else if (request.path == "/hugechunk") {
            // After three bytes of body, a chunk size that wraps the body's size round to a
            // small number when added to it; then more bytes than the bound allows.
            LoopbackResponse raw;
            raw.raw =
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
                "fffffffffffffffe\r\n" +
                std::string(64 * 1024, 'x');
            responder->reply(raw);
        } else if (request.path == "/drop") {
            responder->close();
        } else {
            responder->reply(LoopbackResponse::json("{\"ok\":true}"));
        }
    }

    // The requests the handler is holding, once there are at least `count` of them. The server
    // records a request before its handler runs, so its own count is not enough.
    std::vector<std::shared_ptr<LoopbackResponder>> waitHeld(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                if (held_.size() >= count) {
                    return held_;
                }
            }
            server_.waitForRequests(server_.requestCount() + 1, 20ms);
        }
        return {};
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<LoopbackResponder>> held_;
    LoopbackHttpsServer server_;
    std::unique_ptr<QtHttpClient> client_;
};

TEST_F(QtHttpClientTest, GetSendsExactlyTheGivenHeaderAndCompletesOnTheWorkerThread) {
    Completions done;
    client_->send(get(server_.origin() + "/api/x?meetingId=a%26b"), done.completion());
    const auto response = done.waitFirst();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->outcome, HttpResponse::Outcome::Http);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "{\"ok\":true}");

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/x?meetingId=a%26b");
    // Exactly the given header, plus the Host line HTTP requires; nothing added.
    EXPECT_EQ(requests[0].rawHead, "GET /api/x?meetingId=a%26b HTTP/1.1\r\nHost: " +
                                       server_.hostPort() + "\r\nAuthorization: bearer tok en\r\n");
    EXPECT_TRUE(requests[0].body.empty());

    // Exactly once, and never on the thread that sent it.
    EXPECT_FALSE(done.waitFor(2, 200ms));
    ASSERT_EQ(done.threads().size(), 1u);
    EXPECT_NE(done.threads()[0], std::this_thread::get_id());
}

TEST_F(QtHttpClientTest, PostCarriesBodyAndHeaders) {
    Completions done;
    HttpRequest request;
    request.method = "POST";
    request.url = server_.origin() + "/bayeux";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = "[{\"channel\":\"/meta/handshake\"}]";
    client_->send(request, done.completion());
    ASSERT_TRUE(done.waitFirst());
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, request.body);
    EXPECT_EQ(requests[0].rawHead, "POST /bayeux HTTP/1.1\r\nHost: " + server_.hostPort() +
                                       "\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(request.body.size()) + "\r\n");
}

TEST_F(QtHttpClientTest, OutcomesTellTransportFailureNotHttpAndStatusApart) {
    struct Case {
        std::string url;
        HttpResponse::Outcome outcome;
        int status;
        std::string body;
    };
    const std::uint16_t closedPort = LoopbackHttpsServer::unusedPort();
    const std::vector<Case> cases = {
        {server_.origin() + "/status404", HttpResponse::Outcome::Http, 404, "nope"},
        {server_.origin() + "/garbage", HttpResponse::Outcome::NotHttp, 0, ""},
        {server_.origin() + "/badstatus", HttpResponse::Outcome::NotHttp, 0, ""},
        {server_.origin() + "/badchunk", HttpResponse::Outcome::NotHttp, 0, ""},
        {server_.origin() + "/truncated", HttpResponse::Outcome::TransportError, 0, ""},
        {server_.origin() + "/chunked", HttpResponse::Outcome::Http, 200, "abcde"},
        {server_.origin() + "/untilclose", HttpResponse::Outcome::Http, 500, "all of it"},
        {server_.origin() + "/drop", HttpResponse::Outcome::TransportError, 0, ""},
        {"https://127.0.0.1:" + std::to_string(closedPort) + "/x",
         HttpResponse::Outcome::TransportError, 0, ""},
        {"https://bad host/x", HttpResponse::Outcome::TransportError, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Completions done;
        client_->send(get(c.url), done.completion());
        const auto response = done.waitFirst();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->outcome, c.outcome) << response->errorText;
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, c.body);
        // One request per call: a failed exchange is never sent again behind the caller's back.
        EXPECT_LE(server_.requestCount(), 1u);
        server_.clearRequests();
    }
}

TEST_F(QtHttpClientTest, LineBreakOrNulInTheHeadIsRefusedWithoutConnecting) {
    using std::string_literals::operator""s;
    struct Case {
        std::string what;
        std::string method;
        std::pair<std::string, std::string> header;
    };
    const std::vector<Case> cases = {
        {"CR LF in a value", "GET", {"Authorization", "bearer tok\r\nX-Injected: yes"}},
        {"LF alone in a value", "GET", {"Authorization", "bearer tok\nX-Injected: yes"}},
        {"CR alone in a value", "GET", {"Authorization", "bearer tok\rX"}},
        {"NUL in a value", "GET", {"Authorization", "bearer tok\0X"s}},
        {"CR LF in a name", "GET", {"X-A\r\nX-Injected", "yes"}},
        {"NUL in a name", "GET", {"X-A\0B"s, "yes"}},
        {"CR LF in the method", "GET / HTTP/1.1\r\nX-Injected: yes\r\n\r\nGET", {"A", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpRequest request = get(server_.origin() + "/ok");
        request.method = c.method;
        request.headers = {{"Accept", "*/*"}, c.header};
        Completions done;
        client_->send(request, done.completion());
        const auto response = done.waitFirst();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->outcome, HttpResponse::Outcome::TransportError);
    }
    // Not one byte reached the server: a request that did would have been read by now, since a
    // good one sent afterwards on a connection of its own arrives.
    Completions good;
    client_->send(get(server_.origin() + "/ok"), good.completion());
    ASSERT_TRUE(good.waitFirst());
    EXPECT_EQ(server_.connectionsAccepted(), 1u);
    EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(QtHttpClientTest, ClientReleasedInItsOwnCompletionStopsCleanly) {
    // The completion holds the last reference: the client is destroyed on its worker thread,
    // which must neither wait for itself nor be destroyed while it runs.
    auto holder = std::make_shared<std::shared_ptr<QtHttpClient>>(
        std::make_shared<QtHttpClient>(trusting(server_)));
    Completions done;
    auto record = done.completion();
    (*holder)->send(get(server_.origin() + "/ok"), [holder, record](const HttpResponse& response) {
        holder->reset();
        record(response);
    });
    const auto response = done.waitFirst();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

TEST_F(QtHttpClientTest, ServerCertificateIsVerified) {
    // A client that trusts only the system store refuses the loopback server's certificate.
    QtHttpClient strict;
    Completions done;
    strict.send(get(server_.origin() + "/ok"), done.completion());
    const auto response = done.waitFirst();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->outcome, HttpResponse::Outcome::TransportError);
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(QtHttpClientTest, SilenceTimeOutIsPerRequest) {
    Completions shortWait;
    HttpRequest request = get(server_.origin() + "/hold");
    request.timeout = 300ms;
    const auto started = std::chrono::steady_clock::now();
    client_->send(request, shortWait.completion());
    const auto response = shortWait.waitFirst(10s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->outcome, HttpResponse::Outcome::TransportError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // A longer value is honoured: the reply after 600 ms arrives.
    Completions longWait;
    request.timeout = 5000ms;
    request.url += "?second";
    client_->send(request, longWait.completion());
    std::shared_ptr<LoopbackResponder> held;
    for (const auto& responder : waitHeld(2)) {
        if (responder->request().query == "second") {
            held = responder;
        }
    }
    ASSERT_TRUE(held);
    std::thread later([held] {
        std::this_thread::sleep_for(600ms);
        held->reply(LoopbackResponse::text("late"));
    });
    const auto late = longWait.waitFirst(10s);
    later.join();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->outcome, HttpResponse::Outcome::Http);
    EXPECT_EQ(late->body, "late");
}

TEST_F(QtHttpClientTest, ConcurrentHeldRequestsAllComplete) {
    Completions done;
    constexpr std::size_t n = 4;
    for (std::size_t i = 0; i < n; ++i) {
        client_->send(get(server_.origin() + "/hold"), done.completion());
    }
    const auto held = waitHeld(n);
    ASSERT_EQ(held.size(), n);
    for (auto& responder : held) {
        responder->reply(LoopbackResponse::text("x"));
    }
    EXPECT_TRUE(done.waitFor(n, 10s));
}

TEST_F(QtHttpClientTest, DestroyingTheClientCompletesPendingRequestsOnce) {
    Completions done;
    client_->send(get(server_.origin() + "/hold"), done.completion());
    ASSERT_EQ(waitHeld(1).size(), 1u);
    client_.reset();
    ASSERT_EQ(done.count(), 1u);
    EXPECT_EQ(done.waitFirst()->outcome, HttpResponse::Outcome::TransportError);
}

// Failures carry why in their error text (for the log); the size bounds show here.
TEST_F(QtHttpClientTest, RepliesPastTheSizeBoundsFail) {
    Completions done;
    client_->send(get(server_.origin() + "/hugechunk"), done.completion());
    const auto response = done.waitFirst();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->outcome, HttpResponse::Outcome::TransportError);
    EXPECT_EQ(response->errorText, "reply too large");
}

// A plain-HTTP server on 127.0.0.1 that answers every connection with a reply head and then one
// byte of body every 100 ms, never finishing: it is never silent for long.
class TricklingServer {
public:
    TricklingServer() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listenFd_, 4);
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~TricklingServer() {
        stop_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        ::close(listenFd_);
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void run() {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
        bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        while (open && !stop_) {
            pollfd pfd{fd, POLLIN, 0};
            char buffer[4096];
            // The client's request is read and dropped; its close ends the trickle.
            if (::poll(&pfd, 1, 100) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0)
                break;
            open = ::send(fd, "x", 1, MSG_NOSIGNAL) == 1;
        }
        ::close(fd);
    }

    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A server that trickles its reply never lets the silence time-out fire; the overall deadline
// ends the request all the same.
TEST(QtHttpClientDeadlineTest, TricklingReplyEndsAtTheDeadline) {
    TricklingServer server;
    QtHttpClient client;
    Completions done;
    HttpRequest request = get(server.origin() + "/api/x");
    request.timeout = 1000ms;
    request.deadline = 1500ms;
    client.send(request, done.completion());
    const auto response = done.waitFirst(30s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->outcome, HttpResponse::Outcome::TransportError);
    EXPECT_EQ(response->errorText, "deadline exceeded");
}

// With https_proxy set, requests go through the proxy's CONNECT tunnel: "proxied.test" is a name
// only the proxy resolves (to the loopback server), so a reply proves the tunnel. TLS is still
// verified end to end, and loopback hosts are still reached directly.
TEST_F(QtHttpClientTest, ProxySettingsAreHonoured) {
    servers::LoopbackConnectProxy proxy;
    support::ScopedEnvironment environment;
    // https_proxy alone, as for a proxy that only tunnels: http_proxy must not be needed.
    environment.set("https_proxy", proxy.url());
    environment.set("http_proxy", "");
    environment.set("no_proxy", "");
    const std::string proxied = "https://proxied.test:" + std::to_string(server_.port());

    Completions tunnelled;
    client_->send(get(proxied + "/api/x"), tunnelled.completion());
    auto response = tunnelled.waitFirst();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->outcome, HttpResponse::Outcome::Http) << response->errorText;
    EXPECT_EQ(response->body, "{\"ok\":true}");
    EXPECT_EQ(proxy.targets(),
              std::vector<std::string>{"proxied.test:" + std::to_string(server_.port())});
    ASSERT_EQ(server_.requestCount(), 1u);
    EXPECT_EQ(server_.requests()[0].header("Host"),
              "proxied.test:" + std::to_string(server_.port()));

    // The loopback server itself: straight there, the proxy sees nothing.
    Completions direct;
    client_->send(get(server_.origin() + "/api/y"), direct.completion());
    response = direct.waitFirst();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->outcome, HttpResponse::Outcome::Http);
    EXPECT_EQ(proxy.targets().size(), 1u);

    // A host listed in no_proxy is reached without the proxy (and so, here, not at all).
    environment.set("no_proxy", "example.org, proxied.test");
    Completions bypassed;
    client_->send(get(proxied + "/api/z"), bypassed.completion());
    response = bypassed.waitFirst(30s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->outcome, HttpResponse::Outcome::TransportError);
    EXPECT_EQ(proxy.targets().size(), 1u);
    environment.set("no_proxy", "");

    // Through the tunnel the certificate is checked as ever: a client that does not trust the
    // test authority refuses the server behind the proxy.
    QtHttpClient strict;
    Completions refused;
    strict.send(get(proxied + "/api/w"), refused.completion());
    response = refused.waitFirst();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->outcome, HttpResponse::Outcome::TransportError);
    EXPECT_EQ(proxy.targets().size(), 2u);
    EXPECT_EQ(server_.requestCount(), 2u);
}

// Redirects: followed only to https, and the Authorization header never goes to another host.
class QtHttpClientRedirectTest : public QtHttpClientTest {
protected:
    void handle(const LoopbackRequest& request,
                std::shared_ptr<LoopbackResponder> responder) override {
        const std::string port = std::to_string(server_.port());
        if (request.path == "/same") {
            responder->reply(LoopbackResponse::redirect(302, "/final"));
        } else if (request.path == "/other") {
            responder->reply(
                LoopbackResponse::redirect(307, "https://localhost:" + port + "/final"));
        } else if (request.path == "/insecure") {
            responder->reply(
                LoopbackResponse::redirect(301, "http://127.0.0.1:" + port + "/final"));
        } else if (request.path == "/loop") {
            responder->reply(LoopbackResponse::redirect(302, "/loop"));
        } else {
            responder->reply(LoopbackResponse::text("final"));
        }
    }
};

TEST_F(QtHttpClientRedirectTest, FollowsOnlyToHttpsAndKeepsCredentialsOnTheirHost) {
    struct Case {
        std::string path;
        int status;
        std::string lastTarget;
        bool lastCarriesAuthorization;
    };
    const std::vector<Case> cases = {
        {"/same", 200, "/final", true},
        {"/other", 200, "/final", false},
        {"/insecure", 301, "/insecure", true},
        {"/loop", 302, "/loop", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server_.clearRequests();
        Completions done;
        client_->send(get(server_.origin() + c.path), done.completion());
        const auto response = done.waitFirst();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->outcome, HttpResponse::Outcome::Http);
        EXPECT_EQ(response->status, c.status);
        const auto requests = server_.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().target, c.lastTarget);
        EXPECT_EQ(requests.back().header("Authorization").has_value(), c.lastCarriesAuthorization);
        if (c.path == "/other") {
            EXPECT_EQ(requests.back().header("Host"),
                      "localhost:" + std::to_string(server_.port()));
        }
    }
}

}  // namespace
}  // namespace marv::net
