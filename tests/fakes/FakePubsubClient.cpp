/*
 * Fakes a pubsub client whose connect, disconnect and single-record bind only store their
 * arguments and callbacks. The test settles them later through the trigger methods. Binds queue in
 * call order and settle oldest first. Each trigger takes its callback under the mutex and runs it
 * after unlocking. The other bind overload, subscribe and publish throw logic_error.
 */
#include "fakes/FakePubsubClient.h"

#include <stdexcept>
#include <utility>

namespace marv::fakes {

void FakePubsubClient::connect(std::string metaJson, Action onSuccess, FailureAction onFailure) {
    std::lock_guard lock(mutex_);
    // A later connect overwrites the stored callbacks, so handshake answers only the latest
    // connect, while connectCalls counts all of them.
    connectMetaJson = std::move(metaJson);
    ++connectCalls;
    onHandshake_ = std::move(onSuccess);
    onRefused_ = std::move(onFailure);
}

void FakePubsubClient::disconnect(Action onComplete) {
    std::lock_guard lock(mutex_);
    ++disconnectCalls;
    onDisconnected_ = std::move(onComplete);
}

void FakePubsubClient::bind(std::string key, std::string valueJson, Action onSuccess,
                            FailureAction onFailure) {
    std::lock_guard lock(mutex_);
    Bind bind{std::move(key), std::move(valueJson), std::move(onSuccess), std::move(onFailure)};
    // Each bind goes into both lists: allBinds_ keeps the full history, and pending_ keeps only
    // binds not yet settled.
    allBinds_.push_back(bind);
    pending_.push_back(std::move(bind));
}

void FakePubsubClient::bind(std::vector<pubsub::Record>, pubsub::ExtOptions, Action,
                            FailureAction) {
    throw std::logic_error("the conference service binds only its user record directly");
}

void FakePubsubClient::subscribe(std::vector<std::string>, pubsub::ExtOptions, SubscribeSuccess,
                                 FailureAction, ReceiveAction) {
    throw std::logic_error("the conference service does not subscribe directly");
}

void FakePubsubClient::publish(std::string, std::string, std::string, Action, FailureAction) {
    throw std::logic_error("the conference service does not publish directly");
}

std::uint64_t FakePubsubClient::addStreamFailureHandler(Action) {
    return 1;
}

void FakePubsubClient::removeStreamFailureHandler(std::uint64_t) {}

void FakePubsubClient::handshake() {
    Action action;
    {
        std::lock_guard lock(mutex_);
        action = onHandshake_;
    }
    // The callback is not cleared after use, so repeated handshakes answer the same connect again.
    if (!action) {
        throw std::logic_error("handshake before connect");
    }
    action();
}

void FakePubsubClient::refuseHandshake(std::exception_ptr error) {
    FailureAction action;
    {
        std::lock_guard lock(mutex_);
        action = onRefused_;
    }
    // Unlike handshake, refusing before any connect does nothing.
    if (action) {
        action(std::move(error));
    }
}

FakePubsubClient::Bind FakePubsubClient::takePendingBind() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
        throw std::logic_error("no pending bind");
    }
    Bind bind = std::move(pending_.front());
    // Binds settle oldest first: with binds for keys a then b, the first succeedBind settles a.
    pending_.erase(pending_.begin());
    return bind;
}

void FakePubsubClient::succeedBind() {
    // The bind leaves the queue before its callback runs, so the callback may bind again.
    takePendingBind().onSuccess();
}

void FakePubsubClient::failBind(std::exception_ptr error) {
    takePendingBind().onFailure(std::move(error));
}

void FakePubsubClient::completeDisconnect() {
    Action action;
    {
        std::lock_guard lock(mutex_);
        // The exchange clears the stored callback, so a second completeDisconnect does nothing
        // until another disconnect.
        action = std::exchange(onDisconnected_, nullptr);
    }
    if (action) {
        action();
    }
}

std::size_t FakePubsubClient::pendingBinds() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::vector<FakePubsubClient::Bind> FakePubsubClient::binds() const {
    std::lock_guard lock(mutex_);
    return allBinds_;
}

}  // namespace marv::fakes
