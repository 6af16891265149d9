#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "servers/TestCertificate.h"

namespace marv::servers {

// A realtime messaging server on 127.0.0.1 (WebSocket, plain or TLS with a certificate made at
// test time) speaking the part of the service's protocol that our client and the service's own
// SDK use: token check, CONNECTED with connection details, heartbeats, resume, channels with
// attach/detach, messages with serials and ACK/NACK, presence with enter/update/leave and SYNC,
// CLOSE. Switches make it misbehave the ways the real service can. It runs on a worker thread of
// its own; every method may be called from any thread.
class LoopbackRealtimeServer {
public:
    struct Options {
        bool tls = false;
        // Null with tls: the process-wide test certificate.
        std::shared_ptr<const TestCertificate> certificate;
        // Told to clients in CONNECTED; also how long the state of a lost connection is kept
        // for a resume.
        std::chrono::milliseconds connectionStateTtl{120000};
        // Told to clients in CONNECTED; a heartbeat goes to every connection at this period.
        std::chrono::milliseconds maxIdleInterval{15000};
        // How long after an abrupt loss the lost connection's members leave.
        std::chrono::milliseconds presenceLeaveGrace{15000};
        // Token -> the client identifier it grants: "*" for any, a concrete one, or "" for none.
        // Empty: every token is accepted and grants "*".
        std::map<std::string, std::string> tokens;
        // Tokens refused as expired (40142) rather than unknown (40140).
        std::set<std::string> expiredTokens;
        // Members per SYNC frame.
        std::size_t syncPageSize = 100;
    };

    enum class AckMode { Normal, Lose, Delay };

    LoopbackRealtimeServer();
    explicit LoopbackRealtimeServer(Options options);
    ~LoopbackRealtimeServer();

    LoopbackRealtimeServer(const LoopbackRealtimeServer&) = delete;
    LoopbackRealtimeServer& operator=(const LoopbackRealtimeServer&) = delete;

    std::uint16_t port() const;
    // The endpoint setting our client takes: "ws://127.0.0.1:<port>" or "wss://localhost:<port>".
    std::string endpoint() const;
    // PEM of the CA to trust; empty without TLS.
    std::string caCertificatePem() const;

    // Closes every socket abruptly; the connections' state stays for a resume.
    void dropTransports();
    // The same for the connections that authenticated with this token only.
    void dropTransports(const std::optional<std::string>& token);
    // While refusing, nothing listens on the port: clients see "connection refused".
    void setRefusing(bool refusing);
    // Sends DISCONNECTED with this error to every connection, then closes its socket.
    void sendDisconnected(int code, int statusCode, const std::string& message);
    // Sends ERROR with this error (on a channel when given) to every connection; without a
    // channel the socket is then closed and the connection forgotten.
    void sendError(int code, int statusCode, const std::string& message,
                   const std::optional<std::string>& channel = std::nullopt);
    // While muted, nothing at all goes out: no heartbeats, replies or acknowledgements.
    void setMuted(bool muted);
    // Lose: MESSAGE and PRESENCE are processed but never acknowledged. Delay: acknowledged after
    // the delay.
    void setAckMode(AckMode mode, std::chrono::milliseconds delay = {});
    // Sends these bytes as one frame to every open socket.
    void sendRaw(const std::string& bytes, bool binary);
    // Lost connections can no longer be resumed (their keys become unknown).
    void forgetConnections();

    // The query strings of the WebSocket upgrades, in arrival order (they carry tokens: for test
    // assertions only).
    std::vector<std::string> upgradeQueries() const;
    // Every frame received from clients, decoded, in arrival order; "_connection" holds the
    // connection's identifier.
    std::vector<nlohmann::json> received() const;
    // Frames received with this action.
    std::vector<nlohmann::json> received(int action) const;
    std::size_t openSockets() const;
    // Waits until the predicate holds (checked on every server event and every few
    // milliseconds); false at the deadline.
    bool waitFor(const std::function<bool()>& predicate,
                 std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace marv::servers
