#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pubsub/Client.h"
#include "pubsub/Scheduler.h"

namespace marv::net {
class HttpClient;
struct HttpResponse;
}  // namespace marv::net

namespace marv::pubsub {

// The Bayeux 1.0 client over HTTP long-polling with the server's extensions (session id,
// acknowledged polls, record binding, subscriber lists). Every POST goes to the URL with the
// query items "token", "src" and "AspxAutoDetectCookieSupport"; its only header of ours is
// "Content-Type: application/json".
//
// All state lives on the scheduler's serial queue: public operations post there, HTTP
// completions hop there, and every action runs there.
// Runs on: a pubsub worker thread.
class BayeuxClient : public Client, public std::enable_shared_from_this<BayeuxClient> {
public:
    struct Timing {
        // The first handshake retry pause; each later one doubles it, saturating at the largest
        // pause the clock can express.
        std::chrono::milliseconds firstHandshakeRetry{500};
        // Hold time assumed when the handshake reply names none.
        std::chrono::milliseconds defaultPollHold{25000};
        // How much longer than the hold time a poll may take before it counts as broken.
        std::chrono::milliseconds pollGrace{15000};
        std::chrono::milliseconds requestTimeout{30000};
        // The server's hold time and poll interval are bounded to these before any arithmetic:
        // larger values (up to 2^64 - 1 on the wire) would overflow the time computations.
        std::chrono::milliseconds maxPollHold{600000};
        std::chrono::milliseconds maxPollInterval{600000};
    };

    static std::shared_ptr<BayeuxClient> create(std::string url,
                                                std::shared_ptr<net::HttpClient> http,
                                                std::shared_ptr<Scheduler> scheduler);
    static std::shared_ptr<BayeuxClient> create(std::string url,
                                                std::shared_ptr<net::HttpClient> http,
                                                std::shared_ptr<Scheduler> scheduler,
                                                Timing timing);
    ~BayeuxClient() override;

    void connect(std::string metaJson, Action onSuccess, FailureAction onFailure = {}) override;
    void disconnect(Action onComplete) override;
    void bind(std::string key, std::string valueJson, Action onSuccess,
              FailureAction onFailure) override;
    void bind(std::vector<Record> records, ExtOptions ext, Action onSuccess,
              FailureAction onFailure) override;
    void subscribe(std::vector<std::string> channels, ExtOptions ext, SubscribeSuccess onSuccess,
                   FailureAction onFailure, ReceiveAction onReceive) override;
    void publish(std::string channel, std::string dataJson, std::string tag, Action onSuccess,
                 FailureAction onFailure) override;
    void startBatch() override;
    void endBatch() override;
    std::uint64_t addStreamFailureHandler(Action handler) override;
    void removeStreamFailureHandler(std::uint64_t id) override;
    std::string clientId() const override;
    std::string instanceId() const override { return instanceId_; }

    // The URL every POST goes to.
    const std::string& requestUrl() const { return requestUrl_; }
    // The "token" query item for a moment: milliseconds since 0001-01-01 UTC modulo 10^8,
    // eight digits, zero-padded.
    static std::string tokenFor(std::chrono::system_clock::time_point time);

private:
    enum class State { Idle, Handshaking, Connected, Disconnected, Refused };

    // One request message waiting for its reply message.
    struct Request {
        nlohmann::json message;
        // JSON texts written in place of members of the message, by JSON pointer ("/data",
        // "/ext/zorv.meta", "/binding/0/value"): values that travel byte for byte.
        std::map<std::string, std::string> raw;
        std::function<void(const nlohmann::json& reply)> onReply;
        FailureAction onFailure;
    };
    struct Subscription {
        std::uint64_t id = 0;
        std::vector<std::string> channels;
        ExtOptions ext;
        ReceiveAction onReceive;
        bool renew = false;
        // The server acknowledged it; only such subscriptions are renewed after a re-handshake.
        bool confirmed = false;
    };
    struct Binding {
        std::vector<Record> records;
        ExtOptions ext;
        bool renew = false;
    };

    BayeuxClient(std::string url, std::shared_ptr<net::HttpClient> http,
                 std::shared_ptr<Scheduler> scheduler, Timing timing);

    void post(std::function<void(BayeuxClient&)> task);
    void enqueue(Request request);
    void flush();
    void send(std::vector<Request> requests, std::chrono::milliseconds timeout);
    void stamp(nlohmann::json& message, bool afterHandshake);
    void onPostReply(std::vector<Request> requests, const net::HttpResponse& response);
    void deliver(const nlohmann::json& message);

    void sendHandshake();
    void onHandshakeReply(std::uint64_t generation, const nlohmann::json* reply,
                          std::exception_ptr failure);
    void endAbandonedHandshake(const nlohmann::json* reply, Action onComplete);
    void startPolling(std::uint64_t generation);
    void retryHandshake();
    void poll();
    void onPollReply(std::uint64_t generation, const net::HttpResponse& response);
    void streamBroken();

    void doBind(std::vector<Record> records, ExtOptions ext, bool renew, Action onSuccess,
                FailureAction onFailure);
    void doSubscribe(std::vector<std::string> channels, ExtOptions ext, bool renew,
                     SubscribeSuccess onSuccess, FailureAction onFailure, ReceiveAction onReceive);
    void runAction(const std::function<void()>& action);
    static void addExt(Request& request, const ExtOptions& ext);

    const std::string requestUrl_;
    const std::shared_ptr<net::HttpClient> http_;
    const std::shared_ptr<Scheduler> scheduler_;
    const Timing timing_;
    const std::string instanceId_;

    // Worker-only state.
    State state_ = State::Idle;
    std::string metaJson_;
    Action onConnect_;
    FailureAction onConnectFailure_;
    std::uint64_t nextId_ = 1;
    std::string sessionId_;
    std::string lastClientId_;
    std::string lastSessionId_;
    bool reconnecting_ = false;
    std::chrono::milliseconds handshakeRetry_{0};
    // The generation of the handshake whose reply is awaited; 0 when none is in flight.
    std::uint64_t handshakeInFlight_ = 0;
    // Disconnects that came while a handshake was in flight, by that handshake's generation: the
    // server-side client it makes is ended as soon as its reply names it, then the action runs.
    std::map<std::uint64_t, Action> abandonedHandshakes_;
    std::chrono::milliseconds pollHold_{0};
    std::chrono::milliseconds pollInterval_{0};
    std::string adviceReconnect_;
    bool ack_ = false;
    // Bumped whenever a handshake or poll cycle is abandoned, so late replies are ignored.
    std::uint64_t generation_ = 0;
    int batchDepth_ = 0;
    std::vector<Request> held_;
    std::vector<Subscription> subscriptions_;
    std::uint64_t nextSubscriptionId_ = 1;
    std::vector<Binding> bindings_;

    // Guards what other threads read or register.
    mutable std::mutex mutex_;
    std::string clientId_;
    std::map<std::uint64_t, Action> streamFailureHandlers_;
    std::uint64_t nextHandlerId_ = 1;
};

}  // namespace marv::pubsub
