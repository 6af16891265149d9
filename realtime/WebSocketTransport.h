#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace marv::realtime {

// One WebSocket at a time, on a worker thread of its own (Qt WebSockets). TLS is verified against
// the system store plus the given extra CAs; a certificate error ends the attempt. The user's
// proxy settings are honoured (see net::NetworkProxy), with TLS verified through the tunnel. Each
// open() names an attempt; every event carries the attempt it belongs to, so the owner can ignore
// the late events of an attempt it has given up.
class WebSocketTransport {
public:
    struct Event {
        enum class Kind { Opened, Frame, Closed };
        Kind kind = Kind::Closed;
        std::string bytes;
        bool binary = false;
        // Closed: why, for the log (never the URL, which holds the token).
        std::string reason;
    };
    // Runs on: a realtime socket thread (the transport's own worker). Closed comes at most once per
    // attempt, and nothing after it for that attempt.
    using EventHandler = std::function<void(std::uint64_t attempt, const Event&)>;

    WebSocketTransport(std::vector<std::string> extraCaCertificatesPem,
                       std::size_t maxIncomingMessageBytes, EventHandler handler);
    // Closes an open socket normally (what was sent goes first; the peer's answer is awaited for
    // at most half a second), aborts any other, and joins the worker; no event is delivered once
    // it has returned. Must not be called from the handler.
    ~WebSocketTransport();

    WebSocketTransport(const WebSocketTransport&) = delete;
    WebSocketTransport& operator=(const WebSocketTransport&) = delete;

    // Drops the current socket without events and opens a new one. Any thread.
    void open(std::uint64_t attempt, std::string url);
    // Sends one frame on the attempt's socket if it is still the current one. Any thread.
    void send(std::uint64_t attempt, std::string bytes, bool binary);
    // Ends the attempt's socket: a normal close (1000) or an abort. Closed follows. Any thread.
    void close(std::uint64_t attempt, bool normal);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace marv::realtime
