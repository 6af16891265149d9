#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "pubsub/BayeuxRequestQueue.h"
#include "pubsub/BayeuxSubscriptions.h"
#include "pubsub/Client.h"

namespace marv::pubsub {

// The client's session with the server: the handshake and its retries, the long-poll with its
// acknowledgements and the server's advice, the broken stream and the handshake that follows it,
// and the disconnect.
//
// Worker-only but for the stream-failure handlers and clientId(), which any thread may use.
// Runs on: a pubsub worker thread (every action and handler).
class BayeuxSession {
public:
    struct Timing {
        // The first handshake retry pause; each later one doubles it up to the ceiling, so that a
        // server back after a long outage is tried again within a minute.
        std::chrono::milliseconds firstHandshakeRetry{500};
        std::chrono::milliseconds maxHandshakeRetry{60000};
        // Hold time assumed when the handshake reply names none.
        std::chrono::milliseconds defaultPollHold{25000};
        // How much longer than the hold time a poll may take before it counts as broken.
        std::chrono::milliseconds pollGrace{15000};
        // The server's hold time and poll interval are bounded to these before any arithmetic:
        // larger values (up to 2^64 - 1 on the wire) would overflow the time computations.
        std::chrono::milliseconds maxPollHold{600000};
        std::chrono::milliseconds maxPollInterval{600000};
    };

    BayeuxSession(BayeuxRequestQueue& queue, BayeuxSubscriptions& subscriptions,
                  BayeuxRequestQueue::WorkerPost post);

    void connect(std::string metaJson, Client::Action onSuccess, Client::FailureAction onFailure);
    void disconnect(Client::Action onComplete);

    // Any thread.
    std::uint64_t addStreamFailureHandler(Client::Action handler);
    void removeStreamFailureHandler(std::uint64_t id);
    std::string clientId() const;

private:
    enum class State { Idle, Handshaking, Connected, Disconnected, Refused };

    void sendHandshake();
    void onHandshakeReply(std::uint64_t generation, const nlohmann::json* reply,
                          std::exception_ptr failure);
    void refuse(std::exception_ptr failure);
    void endAbandonedHandshake(const nlohmann::json* reply, Client::Action onComplete);
    void retryHandshake();
    void startPolling(std::uint64_t generation);
    void poll();
    void onPollReply(std::uint64_t generation, const net::HttpResponse& response);
    void streamBroken();
    void setClientId(std::string clientId);

    BayeuxRequestQueue& queue_;
    BayeuxSubscriptions& subscriptions_;
    const BayeuxRequestQueue::WorkerPost post_;
    const Timing timing_;

    // Worker-only state.
    State state_ = State::Idle;
    std::string metaJson_;
    Client::Action onConnect_;
    Client::FailureAction onConnectFailure_;
    std::string sessionId_;
    std::string lastClientId_;
    std::string lastSessionId_;
    bool reconnecting_ = false;
    std::chrono::milliseconds handshakeRetry_{0};
    // The generation of the handshake whose reply is awaited; 0 when none is in flight.
    std::uint64_t handshakeInFlight_ = 0;
    // Disconnects that came while a handshake was in flight, by that handshake's generation: the
    // server-side client it makes is ended as soon as its reply names it, then the action runs.
    std::map<std::uint64_t, Client::Action> abandonedHandshakes_;
    std::chrono::milliseconds pollHold_{0};
    std::chrono::milliseconds pollInterval_{0};
    std::string adviceReconnect_;
    bool ack_ = false;
    // Bumped whenever a handshake or poll cycle is abandoned, so late replies are ignored.
    std::uint64_t generation_ = 0;

    // Guards what other threads read or register.
    mutable std::mutex mutex_;
    std::string clientId_;
    std::map<std::uint64_t, Client::Action> streamFailureHandlers_;
    std::uint64_t nextHandlerId_ = 1;
};

}  // namespace marv::pubsub
