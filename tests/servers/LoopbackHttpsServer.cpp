#include "servers/LoopbackHttpsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace marv::servers {

namespace {

// A head that grows past this size without a blank line parses as Bad, and the client gets 400.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// A Content-Length above 16 MiB is also treated as Bad.
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// Covers the whole handshake; each wait inside it gets whatever time remains.
constexpr int kHandshakeTimeoutMs = 10000;
// Applies to each wait while writing, not to the whole reply.
constexpr int kWriteTimeoutMs = 10000;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips only spaces and tabs, the whitespace allowed around header values.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return std::string(s);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XX sequences and copies any '%' not followed by two hex digits unchanged, so "a%20b"
// gives "a b" and "%zz" stays "%zz". '+' is not turned into a space.
std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hexValue(s[i + 1]);
            const int lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Codes not listed here get "Status", unless the response sets its own reason.
const char* reasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Builds the server context, requiring TLS 1.2 or later, from the test certificate's PEM cert and
// key, and throws if either fails to parse or load.
std::shared_ptr<SSL_CTX> makeServerContext(const TestCertificate& certificate) {
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SslCtxDeleter{});
    if (!ctx)
        throw std::runtime_error("loopback server: SSL_CTX_new failed");
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);

    auto load = [](const std::string& pem) {
        return std::unique_ptr<BIO, decltype(&BIO_free)>(
            BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    };
    auto certBio = load(certificate.serverCertificatePem());
    X509* cert = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr);
    auto keyBio = load(certificate.serverKeyPem());
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr);
    const bool ok = cert && key && SSL_CTX_use_certificate(ctx.get(), cert) == 1 &&
                    SSL_CTX_use_PrivateKey(ctx.get(), key) == 1;
    // The context holds its own references once loading succeeds, so the parsed objects are freed
    // either way; both free calls accept null.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok)
        throw std::runtime_error("loopback server: cannot load the server certificate");
    // Partial-write mode lets SSL_write return after sending part of the data, and moving-buffer
    // mode lets writeAll retry from an advanced pointer after WANT_WRITE.
    SSL_CTX_set_mode(ctx.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return ctx;
}

}  // namespace

// One accepted socket. All socket and TLS operations happen on the connection's own thread;
// other threads only hand over a reply (or a close request) under the mutex and wake the
// thread through the event fd.
struct LoopbackResponder::Connection {
    // Taken from the server's accepted_ counter, so the first connection gets 1.
    std::uint64_t id = 0;
    int fd = -1;
    int wakeFd = -1;
    std::unique_ptr<SSL, SslDeleter> ssl;
    std::string input;

    std::mutex mutex;
    // Incremented by serve for each request and compared with the responder's copy.
    std::uint64_t generation = 0;
    // answered with pending empty is how a responder asks for the connection to close without a
    // reply.
    bool answered = false;
    std::optional<LoopbackResponse> pending;
    // Atomic because it is read without the mutex in poll loops and in isConnectionClosed.
    std::atomic<bool> closed{false};

    ~Connection() {
        if (fd >= 0)
            ::close(fd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    // The eventfd is a counter: each write adds 1 and a single read resets it, so several wakes
    // before a poll collapse into one.
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }

    void drainWake() const {
        std::uint64_t value = 0;
        [[maybe_unused]] auto n = ::read(wakeFd, &value, sizeof value);
    }

    void markClosed() {
        closed = true;
        wake();
    }

    // Waits until the socket is ready for `events` or the connection is told to stop; false on
    // stop or time-out.
    bool waitFor(short events, int timeoutMs) const {
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        // Any wake that leaves closed unset loops again with the full timeout, so a timeout counts
        // from the most recent wake.
        while (!closed) {
            const int n = ::poll(fds, 2, timeoutMs);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            if (fds[1].revents & POLLIN)
                drainWake();
            if (fds[0].revents)
                return true;
        }
        return false;
    }

    enum class Io { Data, WouldBlock, Closed };

    // Appends at most 16 KiB to input. WouldBlock means no data is available yet on the
    // non-blocking socket; for TLS, a pending WANT_WRITE is treated the same way.
    Io readSome() {
        char buffer[16384];
        if (ssl) {
            const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (n > 0) {
                input.append(buffer, static_cast<std::size_t>(n));
                return Io::Data;
            }
            const int err = SSL_get_error(ssl.get(), n);
            ERR_clear_error();
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
                return Io::WouldBlock;
            return Io::Closed;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            input.append(buffer, static_cast<std::size_t>(n));
            return Io::Data;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return Io::WouldBlock;
        }
        return Io::Closed;
    }

    // TLS can hold decrypted bytes already taken off the socket, which poll cannot see, so callers
    // check this before polling.
    bool hasBufferedInput() const { return ssl && SSL_pending(ssl.get()) > 0; }

    // Reads whatever is available, waiting for readability first; false when the peer has gone
    // or the connection was told to stop.
    bool readMore() {
        // Waits without a timeout; only data, the peer closing or the closed flag ends the wait.
        // WouldBlock still returns true, so the caller parses again and reads again.
        if (!hasBufferedInput() && !waitFor(POLLIN, -1))
            return false;
        return readSome() != Io::Closed;
    }

    bool writeAll(std::string_view data) {
        while (!data.empty()) {
            // Checked on every pass, so closeAllConnections aborts a write stuck on a slow client.
            if (closed)
                return false;
            if (ssl) {
                const int n = SSL_write(ssl.get(), data.data(), static_cast<int>(data.size()));
                if (n > 0) {
                    data.remove_prefix(static_cast<std::size_t>(n));
                    continue;
                }
                const int err = SSL_get_error(ssl.get(), n);
                ERR_clear_error();
                if (err == SSL_ERROR_WANT_WRITE) {
                    if (!waitFor(POLLOUT, kWriteTimeoutMs))
                        return false;
                } else if (err == SSL_ERROR_WANT_READ) {
                    // TLS may need to read from the peer before a write can finish.
                    if (!waitFor(POLLIN, kWriteTimeoutMs))
                        return false;
                } else {
                    return false;
                }
                continue;
            }
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (!waitFor(POLLOUT, kWriteTimeoutMs))
                    return false;
            } else {
                return false;
            }
        }
        return true;
    }

    // Repeats SSL_accept until it succeeds, fails, runs out of the shared deadline, or the
    // connection is closed.
    bool handshake() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandshakeTimeoutMs);
        while (!closed) {
            const int r = SSL_accept(ssl.get());
            if (r == 1)
                return true;
            const int err = SSL_get_error(ssl.get(), r);
            ERR_clear_error();
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
            if (left <= 0)
                return false;
            if (err == SSL_ERROR_WANT_READ) {
                if (!waitFor(POLLIN, left))
                    return false;
            } else if (err == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(POLLOUT, left))
                    return false;
            } else {
                return false;
            }
        }
        return false;
    }

    void shutdownTransport() {
        // Sends no close_notify once the connection is closed; the socket shutdown still runs.
        if (ssl && !closed) {
            // Best effort: a close_notify the client may or may not read.
            SSL_shutdown(ssl.get());
            ERR_clear_error();
        }
        ::shutdown(fd, SHUT_RDWR);
    }
};

// Returns the first header whose name matches, ignoring case.
std::optional<std::string> LoopbackRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name))
            return value;
    }
    return std::nullopt;
}

std::size_t LoopbackRequest::headerCount(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(),
                      [&](const auto& h) { return equalsIgnoreCase(h.first, name); }));
}

// Splits the query on '&' and decodes each key before comparing. The first match wins, and a key
// with no '=' yields an empty string: for "a&b=%41", queryItem("b") returns "A" and queryItem("a")
// returns "".
std::optional<std::string> LoopbackRequest::queryItem(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        std::string_view item = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        const auto eq = item.find('=');
        const std::string key = percentDecode(item.substr(0, eq));
        if (key == name) {
            return eq == std::string_view::npos ? std::string{}
                                                : percentDecode(item.substr(eq + 1));
        }
    }
    return std::nullopt;
}

LoopbackResponse LoopbackResponse::json(std::string body, int status) {
    LoopbackResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    r.body = std::move(body);
    return r;
}

LoopbackResponse LoopbackResponse::text(std::string body, int status) {
    LoopbackResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.body = std::move(body);
    return r;
}

LoopbackResponse LoopbackResponse::redirect(int status, std::string location) {
    LoopbackResponse r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    return r;
}

LoopbackResponder::LoopbackResponder(std::shared_ptr<Connection> connection,
                                     LoopbackRequest request, std::uint64_t generation)
    : connection_(std::move(connection)), request_(std::move(request)), generation_(generation) {}

// A responder dropped without answering therefore closes the connection instead of leaving serve
// waiting.
LoopbackResponder::~LoopbackResponder() {
    close();
}

// Only the first answer for the current request counts; returns false if the request is already
// answered, the connection is closed, or the responder belongs to an earlier request.
bool LoopbackResponder::reply(LoopbackResponse response) {
    std::lock_guard lock(connection_->mutex);
    if (isDoneLocked())
        return false;
    connection_->answered = true;
    connection_->pending = std::move(response);
    connection_->wake();
    return true;
}

// Marks the request answered with no response, which makes serve end the connection without
// writing anything.
bool LoopbackResponder::close() {
    std::lock_guard lock(connection_->mutex);
    if (isDoneLocked())
        return false;
    connection_->answered = true;
    connection_->pending.reset();
    connection_->wake();
    return true;
}

bool LoopbackResponder::isDone() const {
    std::lock_guard lock(connection_->mutex);
    return isDoneLocked();
}

bool LoopbackResponder::isDoneLocked() const {
    // A responder kept from an earlier request on this connection must not answer a later one.
    return connection_->closed || connection_->generation != generation_ || connection_->answered;
}

bool LoopbackResponder::isConnectionClosed() const {
    return connection_->closed;
}

LoopbackHttpsServer::LoopbackHttpsServer(Handler handler)
    : LoopbackHttpsServer(std::move(handler), Options{}) {}

// Generates a certificate when the options give none. It is made even for plain HTTP, since origin
// and callers may still use it.
LoopbackHttpsServer::LoopbackHttpsServer(Handler handler, Options options)
    : certificate_(options.certificate ? options.certificate : TestCertificate::generate()),
      tls_(options.tls),
      handler_(std::move(handler)) {
    // A client that drops the connection mid-write must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (tls_)
        sslContext_ = makeServerContext(*certificate_);

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("loopback server: socket failed");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("loopback server: bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The destructor writes to this pipe to wake acceptLoop out of poll.
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("loopback server: pipe failed");
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
    // Set before the pipe write, so the accept thread sees it when poll returns.
    stopping_ = true;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(wakePipe_[1], &byte, 1);
    if (acceptThread_.joinable())
        acceptThread_.join();
    // Once the accept thread is joined no new connection can be registered, so this reaches every
    // one still alive.
    closeAllConnections();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Taken after the accept thread is joined, because only that thread adds to the list.
        threads.swap(connectionThreads_);
    }
    for (auto& t : threads)
        t.join();
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

std::string LoopbackHttpsServer::hostPort() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackHttpsServer::origin() const {
    return std::string(tls_ ? "https://" : "http://") + hostPort();
}

void LoopbackHttpsServer::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<LoopbackRequest> LoopbackHttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackHttpsServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void LoopbackHttpsServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

bool LoopbackHttpsServer::waitForRequests(std::size_t count,
                                          std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return requestArrived_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
}

std::uint64_t LoopbackHttpsServer::connectionsAccepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

// Counts connections that are still alive and not yet marked closed.
std::size_t LoopbackHttpsServer::openConnections() const {
    std::lock_guard lock(mutex_);
    std::size_t open = 0;
    for (const auto& weak : connections_) {
        if (auto c = weak.lock(); c && !c->closed)
            ++open;
    }
    return open;
}

// The shared pointers taken under the lock keep each Connection alive while it is marked, and
// markClosed runs after the lock is released.
void LoopbackHttpsServer::closeAllConnections() {
    std::vector<std::shared_ptr<LoopbackResponder::Connection>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : connections_) {
            if (auto c = weak.lock())
                live.push_back(std::move(c));
        }
    }
    for (auto& c : live)
        c->markClosed();
}

// Binds port 0 to learn a free port, then closes the socket, so nothing holds the port on return.
// Returns 0 on failure.
std::uint16_t LoopbackHttpsServer::unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0)
        ::close(fd);
    return port;
}

void LoopbackHttpsServer::acceptLoop() {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    while (!stopping_) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // A byte on the wake pipe, or a poll error other than EINTR, ends the loop.
        if (n < 0 || (fds[1].revents & POLLIN))
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        // Non-blocking, so all I/O in serve goes through poll and the WouldBlock paths.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        auto connection = std::make_shared<LoopbackResponder::Connection>();
        connection->fd = fd;
        // Non-blocking, so drainWake never blocks when the counter is already zero.
        connection->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (tls_) {
            connection->ssl.reset(SSL_new(static_cast<SSL_CTX*>(sslContext_.get())));
            SSL_set_fd(connection->ssl.get(), fd);
        }
        std::lock_guard lock(mutex_);
        connection->id = ++accepted_;
        // Prunes connections whose last owner is gone, so the list does not grow with every
        // finished connection.
        connections_.remove_if([](const auto& weak) { return weak.expired(); });
        connections_.push_back(connection);
        connectionThreads_.emplace_back([this, connection] { serve(connection); });
    }
}

namespace {

enum class ParseResult { Incomplete, Complete, Bad };

// Takes one request off the front of `input` when it is complete.
ParseResult parseRequest(std::string& input, LoopbackRequest& request, bool& wantsClose) {
    // Example: "GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n" gives method "GET", target "/a?x=1", path
    // "/a" and query "x=1", and removes the whole request from input.
    const auto headerEnd = input.find("\r\n\r\n");
    if (headerEnd == std::string::npos) {
        return input.size() > kMaxHeaderBytes ? ParseResult::Bad : ParseResult::Incomplete;
    }
    std::string_view head(input.data(), headerEnd);
    const auto lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    const auto sp1 = requestLine.find(' ');
    const auto sp2 = requestLine.rfind(' ');
    // The method ends at the first space and the version starts after the last one; with only one
    // space the two coincide and the line is Bad.
    if (sp1 == std::string_view::npos || sp2 == sp1)
        return ParseResult::Bad;
    LoopbackRequest parsed;
    // Keeps the head as received, with the last header line's CRLF restored.
    parsed.rawHead = std::string(head) + "\r\n";
    parsed.method = std::string(requestLine.substr(0, sp1));
    parsed.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
    const std::string_view version = requestLine.substr(sp2 + 1);
    const auto q = parsed.target.find('?');
    parsed.path = parsed.target.substr(0, q);
    parsed.query = q == std::string::npos ? std::string{} : parsed.target.substr(q + 1);

    std::string_view rest =
        lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        const auto colon = line.find(':');
        // Any header line without a colon makes the whole request Bad.
        if (colon == std::string_view::npos)
            return ParseResult::Bad;
        parsed.headers.emplace_back(std::string(line.substr(0, colon)),
                                    trim(line.substr(colon + 1)));
    }

    std::size_t contentLength = 0;
    if (auto value = parsed.header("Content-Length")) {
        try {
            contentLength = std::stoul(*value);
        } catch (...) {
            return ParseResult::Bad;
        }
        if (contentLength > kMaxBodyBytes)
            return ParseResult::Bad;
    }
    // Chunked or other encoded bodies are not supported; any Transfer-Encoding header gets 400.
    if (parsed.header("Transfer-Encoding"))
        return ParseResult::Bad;
    // The request is complete only once the whole body is buffered. Bytes past it, such as a
    // pipelined next request, stay in input for the next call.
    const std::size_t total = headerEnd + 4 + contentLength;
    if (input.size() < total)
        return ParseResult::Incomplete;
    parsed.body = input.substr(headerEnd + 4, contentLength);
    input.erase(0, total);

    const auto connectionHeader = parsed.header("Connection");
    // An explicit Connection header decides. Without one, only HTTP/1.1 keeps the connection open,
    // so an HTTP/1.0 request closes after its reply.
    wantsClose =
        connectionHeader ? equalsIgnoreCase(*connectionHeader, "close") : version != "HTTP/1.1";
    request = std::move(parsed);
    return ParseResult::Complete;
}

// Adds Content-Length unless the response set one or its status has no body. Bodies are dropped
// for 1xx, 204 and 304, and for HEAD, which still reports the body's length.
std::string formatResponse(const LoopbackResponse& response, const std::string& method) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      (response.reason.empty() ? reasonPhrase(response.status) : response.reason) +
                      "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : response.headers) {
        if (equalsIgnoreCase(name, "Content-Length"))
            hasLength = true;
        out += name + ": " + value + "\r\n";
    }
    const bool noBody = response.status == 204 || response.status == 304 ||
                        (response.status >= 100 && response.status < 200);
    if (!hasLength && !noBody) {
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    if (response.closeAfter)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!noBody && method != "HEAD")
        out += response.body;
    return out;
}

}  // namespace

void LoopbackHttpsServer::serve(std::shared_ptr<LoopbackResponder::Connection> connection) {
    auto& c = *connection;
    // A failed handshake closes the connection without any HTTP response.
    if (c.ssl && !c.handshake()) {
        c.shutdownTransport();
        c.closed = true;
        return;
    }
    while (!stopping_ && !c.closed) {
        LoopbackRequest request;
        bool wantsClose = false;
        ParseResult parsed = ParseResult::Incomplete;
        // readMore returning false leaves parsed as Incomplete, which ends the connection below.
        while ((parsed = parseRequest(c.input, request, wantsClose)) == ParseResult::Incomplete) {
            if (!c.readMore())
                break;
        }
        if (parsed == ParseResult::Bad) {
            LoopbackResponse bad = LoopbackResponse::text("bad request", 400);
            bad.closeAfter = true;
            // Passes "GET" so the 400 body is included; closeAfter ends the connection afterwards.
            c.writeAll(formatResponse(bad, "GET"));
            break;
        }
        if (parsed != ParseResult::Complete)
            break;
        request.connectionId = c.id;

        // Copied under the lock so setHandler can replace it at any time; the call itself runs
        // without the lock.
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            handler = handler_;
        }
        // Wakes waitForRequests only after the request is in requests_.
        requestArrived_.notify_all();
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(c.mutex);
            // A new generation, with answered and pending reset, makes any responder kept from an
            // earlier request reject its calls.
            generation = ++c.generation;
            c.answered = false;
            c.pending.reset();
        }

        {
            // Scoped so serve's own reference is gone before the wait. If the handler kept no copy
            // and did not answer, the destructor closes the connection instead of leaving it
            // waiting forever.
            std::shared_ptr<LoopbackResponder> responder(
                new LoopbackResponder(connection, request, generation));
            try {
                if (handler) {
                    handler(request, responder);
                } else {
                    responder->reply(LoopbackResponse::text("no handler", 500));
                }
            } catch (const std::exception& e) {
                responder->reply(
                    LoopbackResponse::text(std::string("handler threw: ") + e.what(), 500));
            }
        }

        // Wait for the reply, watching the socket so that a client that gives up on a held
        // request is noticed (isConnectionClosed()).
        std::optional<LoopbackResponse> response;
        bool answered = false;
        while (!c.closed) {
            {
                std::lock_guard lock(c.mutex);
                if (c.answered) {
                    answered = true;
                    response = std::move(c.pending);
                    break;
                }
            }
            pollfd fds[2] = {{c.fd, POLLIN, 0}, {c.wakeFd, POLLIN, 0}};
            // When TLS already holds decrypted bytes, poll is skipped and n is 1, so they are read
            // at once.
            const int n = c.hasBufferedInput() ? 1 : ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            if (fds[1].revents & POLLIN)
                c.drainWake();
            if (c.hasBufferedInput() || fds[0].revents) {
                // Keeps reading while a reply is held, so bytes from a pipelined request go into
                // input for later. A peer that closes marks the connection closed, which makes its
                // responder report done.
                if (c.readSome() == LoopbackResponder::Connection::Io::Closed) {
                    c.markClosed();
                }
            }
        }
        // Ends when the connection closed before any answer, or when the answer was close().
        if (!answered || !response)
            break;
        // Raw bytes are written exactly as given, and the connection always ends after them.
        if (response->raw) {
            c.writeAll(*response->raw);
            break;
        }
        if (!c.writeAll(formatResponse(*response, request.method)))
            break;
        // Either side may ask to close: the response through closeAfter, or the request through
        // its Connection header or version.
        if (response->closeAfter || wantsClose)
            break;
    }
    // Shutting the transport down and marking the connection closed ends any reply still pending;
    // each later responder call returns false.
    c.shutdownTransport();
    c.markClosed();
}

}  // namespace marv::servers
