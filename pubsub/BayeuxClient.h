#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pubsub/Client.h"
#include "pubsub/Scheduler.h"

namespace marv::net {
class HttpClient;
}

namespace marv::pubsub {

class BayeuxRequestQueue;
class BayeuxSession;
class BayeuxSubscriptions;

// The Bayeux 1.0 client over HTTP long-polling with the server's extensions (session id,
// acknowledged polls, record binding, subscriber lists). Every POST goes to the URL with the
// query items "token", "src" and "AspxAutoDetectCookieSupport"; its only header of ours is
// "Content-Type: application/json".
//
// A façade over the request queue, the session (handshake and long-poll) and the bindings and
// subscriptions. All their state lives on the scheduler's serial queue: public operations post
// there, HTTP completions hop there, and every action runs there.
// Runs on: a pubsub worker thread.
class BayeuxClient : public Client, public std::enable_shared_from_this<BayeuxClient> {
public:
    static std::shared_ptr<BayeuxClient> create(std::string url,
                                                std::shared_ptr<net::HttpClient> http,
                                                std::shared_ptr<Scheduler> scheduler);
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

private:
    explicit BayeuxClient(std::shared_ptr<Scheduler> scheduler);
    // Builds the parts once the client is owned: their worker hops hold it weakly.
    void assemble(std::string requestUrl, std::shared_ptr<net::HttpClient> http);
    void post(std::function<void()> task);

    const std::shared_ptr<Scheduler> scheduler_;
    const std::string instanceId_;
    std::unique_ptr<BayeuxRequestQueue> queue_;
    std::unique_ptr<BayeuxSubscriptions> subscriptions_;
    std::unique_ptr<BayeuxSession> session_;
};

}  // namespace marv::pubsub
