#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "servers/TestCertificate.h"

namespace marv::servers {

// One request as the server read it off the wire.
struct LoopbackRequest {
    std::string method;
    // The request target exactly as sent ("/a/b?x=1").
    std::string target;
    // The target split at the first '?': path and query stay percent-encoded as sent.
    std::string path;
    std::string query;
    // Header lines in the order received, names as the client spelled them; values without the
    // blanks around them.
    std::vector<std::pair<std::string, std::string>> headers;
    // The header block exactly as it came off the wire: request line and header lines, each
    // ending in CRLF, without the blank line.
    std::string rawHead;
    std::string body;
    // Which connection carried it (1, 2, ... in accept order): keep-alive reuse shows here.
    std::uint64_t connectionId = 0;

    // The value of the first header with this name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
    // How many header lines carry this name (case-insensitive).
    std::size_t headerCount(std::string_view name) const;
    // The value of the first query item with this name, percent-decoded ("+" stays "+").
    std::optional<std::string> queryItem(std::string_view name) const;
};

struct LoopbackResponse {
    int status = 200;
    // Empty: the usual reason phrase for the status.
    std::string reason;
    // Sent as given, after the status line; Content-Length is added unless already present.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, these bytes are written instead of a formatted response (a reply that is not
    // HTTP, a truncated one...). The connection is closed afterwards.
    std::optional<std::string> raw;
    // Close the connection after this reply even if the client asked for keep-alive.
    bool closeAfter = false;

    static LoopbackResponse json(std::string body, int status = 200);
    static LoopbackResponse text(std::string body, int status = 200);
    static LoopbackResponse redirect(int status, std::string location);
};

// The handle a handler gets for one request. The handler may reply at once, or keep the
// responder and reply later from any thread (long-poll holding). A responder dropped without a
// reply closes the connection, so a forgotten request never hangs the client for ever.
class LoopbackResponder {
public:
    ~LoopbackResponder();
    LoopbackResponder(const LoopbackResponder&) = delete;
    LoopbackResponder& operator=(const LoopbackResponder&) = delete;

    // The first reply() or close() wins; later calls return false. Safe from any thread.
    bool reply(LoopbackResponse response);
    // Drops the connection without a reply.
    bool close();
    // True once reply() or close() has run, or the connection has gone away.
    bool isDone() const;
    // True when the client has closed the connection or the server is stopping; a held long-poll
    // can then be abandoned.
    bool isConnectionClosed() const;

    const LoopbackRequest& request() const { return request_; }

private:
    friend class LoopbackHttpsServer;
    struct Connection;
    LoopbackResponder(std::shared_ptr<Connection> connection, LoopbackRequest request,
                      std::uint64_t generation);
    bool isDoneLocked() const;

    std::shared_ptr<Connection> connection_;
    LoopbackRequest request_;
    std::uint64_t generation_;
};

// A small HTTPS/1.1 server on 127.0.0.1 with an ephemeral port for integration tests. Each
// connection gets its own thread; several connections may be open at once, and each keeps alive
// between requests until the client or the server closes it.
class LoopbackHttpsServer {
public:
    // Runs on: a server connection thread. Must not block for long: keep the responder and reply
    // later instead.
    using Handler = std::function<void(const LoopbackRequest&, std::shared_ptr<LoopbackResponder>)>;

    struct Options {
        // Null: a fresh certificate is made for this server (a few hundred milliseconds; share
        // one between servers when a test starts many).
        std::shared_ptr<const TestCertificate> certificate;
        // False serves plain HTTP on the same code path (for "redirect to http" cases).
        bool tls = true;
    };

    explicit LoopbackHttpsServer(Handler handler);
    LoopbackHttpsServer(Handler handler, Options options);
    // Stops accepting, closes every connection (held responders see isConnectionClosed()) and
    // joins all threads.
    ~LoopbackHttpsServer();

    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:<port>"
    std::string hostPort() const;
    // "https://127.0.0.1:<port>" (or http:// without TLS)
    std::string origin() const;
    const TestCertificate& certificate() const { return *certificate_; }
    std::shared_ptr<const TestCertificate> certificatePtr() const { return certificate_; }

    // Replaces the handler for requests read from now on. Safe from any thread.
    void setHandler(Handler handler);

    // Every request read so far, in arrival order.
    std::vector<LoopbackRequest> requests() const;
    std::size_t requestCount() const;
    void clearRequests();
    // Waits until at least `count` requests have arrived; false at the deadline.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds deadline) const;

    // Connections accepted so far, and currently open.
    std::uint64_t connectionsAccepted() const;
    std::size_t openConnections() const;
    // Drops every open connection at once (held responders see isConnectionClosed()).
    void closeAllConnections();

    // A loopback port on which nothing listens at the moment of the call (bound, then released).
    static std::uint16_t unusedPort();

private:
    void acceptLoop();
    void serve(std::shared_ptr<LoopbackResponder::Connection> connection);

    std::shared_ptr<const TestCertificate> certificate_;
    bool tls_;
    std::shared_ptr<void> sslContext_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    mutable std::condition_variable requestArrived_;
    Handler handler_;
    std::vector<LoopbackRequest> requests_;
    std::uint64_t accepted_ = 0;
    std::list<std::weak_ptr<LoopbackResponder::Connection>> connections_;
    std::vector<std::thread> connectionThreads_;
    std::thread acceptThread_;
};

}  // namespace marv::servers
