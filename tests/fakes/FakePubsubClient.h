#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pubsub/Client.h"

namespace marv::fakes {

// A publish/subscribe client that records every call and keeps its actions, so that a test
// decides when and how each operation completes (and on which thread).
class FakePubsubClient : public pubsub::Client {
public:
    struct Bind {
        std::string key;
        std::string valueJson;
        Action onSuccess;
        FailureAction onFailure;
    };

    explicit FakePubsubClient(std::string url) : url(std::move(url)) {}

    void connect(std::string metaJson, Action onSuccess, FailureAction onFailure) override;
    void disconnect(Action onComplete) override;
    void bind(std::string key, std::string valueJson, Action onSuccess,
              FailureAction onFailure) override;
    void bind(std::vector<pubsub::Record> records, pubsub::ExtOptions ext, Action onSuccess,
              FailureAction onFailure) override;
    void subscribe(std::vector<std::string> channels, pubsub::ExtOptions ext,
                   SubscribeSuccess onSuccess, FailureAction onFailure,
                   ReceiveAction onReceive) override;
    void publish(std::string channel, std::string dataJson, std::string tag, Action onSuccess,
                 FailureAction onFailure) override;
    void startBatch() override {}
    void endBatch() override {}
    std::uint64_t addStreamFailureHandler(Action handler) override;
    void removeStreamFailureHandler(std::uint64_t id) override;
    std::string clientId() const override { return "fake-client"; }
    std::string instanceId() const override { return "fake-instance"; }

    // Completes the connect as the server would: a successful handshake (again after a
    // reconnect), or a refusal for good.
    void handshake();
    void refuseHandshake(std::exception_ptr error);
    // Completes the oldest pending bind.
    void succeedBind();
    void failBind(std::exception_ptr error);
    void completeDisconnect();

    std::size_t pendingBinds() const;
    std::vector<Bind> binds() const;

    const std::string url;
    std::string connectMetaJson;
    int connectCalls = 0;
    int disconnectCalls = 0;

private:
    // Removes and returns the oldest bind waiting for its outcome; throws when there is none.
    Bind takePendingBind();

    mutable std::mutex mutex_;
    Action onHandshake_;
    FailureAction onRefused_;
    Action onDisconnected_;
    std::vector<Bind> allBinds_;
    std::vector<Bind> pending_;
};

}  // namespace marv::fakes
