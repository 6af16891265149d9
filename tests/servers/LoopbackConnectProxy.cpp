#include "servers/LoopbackConnectProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace marv::servers {

namespace {

// A client that sends this many bytes without a blank line gets 405.
constexpr std::size_t kMaxHeadBytes = 8 * 1024;
// Applies to each byte in turn, so a client that goes silent in the middle of the head also ends
// with 405.
constexpr int kHeadTimeoutMs = 10000;

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE. A zero-byte or failed send returns false.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const std::string& text) {
    return writeAll(fd, text.data(), text.size());
}

// Returns an fd the caller must close, or -1 when socket or connect fails.
int connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies bytes both ways until either side closes.
void pump(int a, int b) {
    char buffer[16 * 1024];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // Blocks with no timeout. The loop ends when recv on either side returns 0 or an error, which
    // includes the destructor's shutdown, or when the relay write fails.
    while (::poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0 || !writeAll(fds[1 - i].fd, buffer, static_cast<std::size_t>(n))) {
                return;
            }
        }
    }
}

}  // namespace

LoopbackConnectProxy::LoopbackConnectProxy() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw std::runtime_error("connect proxy: socket failed");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the kernel choose one; getsockname then reads back which port it chose.
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("connect proxy: bind/listen failed");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, so listenFd_ and port_ are already set when acceptLoop runs.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackConnectProxy::~LoopbackConnectProxy() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Uses shutdown, not close: each serve thread still owns and closes its fds, and shutdown
        // only wakes the poll or recv it is blocked in.
        for (const int fd : open_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptThread_.join();
    ::close(listenFd_);
    // Safe without racing acceptLoop, because that thread has been joined and can no longer
    // append.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

std::string LoopbackConnectProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> LoopbackConnectProxy::targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

void LoopbackConnectProxy::track(int fd) {
    std::lock_guard lock(mutex_);
    open_.insert(fd);
    // Covers a socket opened after the destructor's sweep, which would otherwise block its thread
    // forever.
    if (stopping_) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

void LoopbackConnectProxy::untrack(int fd) {
    std::lock_guard lock(mutex_);
    open_.erase(fd);
}

void LoopbackConnectProxy::acceptLoop() {
    while (true) {
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        // After the listening socket is shut down, accept4 fails or stopping_ is already set. A
        // client accepted in that window is closed rather than served.
        if (client < 0 || stopping_) {
            if (client >= 0) {
                ::close(client);
            }
            return;
        }
        threads_.emplace_back([this, client] { serve(client); });
    }
}

void LoopbackConnectProxy::serve(int client) {
    track(client);
    std::string head;
    char c = 0;
    pollfd pfd{client, POLLIN, 0};
    // Byte by byte, so that nothing after the head (the client's TLS hello) is read here.
    while (head.size() < kMaxHeadBytes && head.find("\r\n\r\n") == std::string::npos &&
           ::poll(&pfd, 1, kHeadTimeoutMs) > 0 && ::recv(client, &c, 1, 0) == 1) {
        head += c;
    }
    const std::string prefix = "CONNECT ";
    // targetEnd is the first space after "CONNECT " and colon the last ':' before it. For "CONNECT
    // backend.test:8443 HTTP/1.1" this gives target "backend.test:8443" and port 8443; a bracketed
    // IPv6 host still splits at its final colon.
    const auto targetEnd = head.find(' ', prefix.size());
    const auto colon = head.rfind(':', targetEnd);
    int upstream = -1;
    if (head.find("\r\n\r\n") != std::string::npos && head.compare(0, prefix.size(), prefix) == 0 &&
        targetEnd != std::string::npos && colon != std::string::npos && colon > prefix.size()) {
        const std::string target = head.substr(prefix.size(), targetEnd - prefix.size());
        const int port = std::atoi(head.substr(colon + 1, targetEnd - colon - 1).c_str());
        {
            std::lock_guard lock(mutex_);
            // Recorded even when the port is invalid or the connect fails.
            targets_.push_back(target);
        }
        // atoi gives 0 for a port with no digits, which falls through to 502.
        if (port > 0 && port < 65536) {
            upstream = connectLoopback(static_cast<std::uint16_t>(port));
        }
        if (upstream < 0) {
            writeAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        }
    } else {
        writeAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    }
    if (upstream >= 0) {
        track(upstream);
        // The tunnel starts only after the 200 line; every byte the client sends after it, such as
        // its TLS hello, reaches upstream through pump.
        if (writeAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
            pump(client, upstream);
        }
        untrack(upstream);
        ::close(upstream);
    }
    untrack(client);
    ::close(client);
}

}  // namespace marv::servers
