#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pubsub/BayeuxRequestQueue.h"
#include "pubsub/Client.h"

namespace marv::pubsub {

// The records the client has bound and the channels it has subscribed: the bind and subscribe
// requests, the delivery of published messages to the subscriptions of their channel, and what is
// renewed after the stream broke (only what was bound or subscribed outside any action).
//
// Worker-only.
// Runs on: a pubsub worker thread (every action).
class BayeuxSubscriptions {
public:
    explicit BayeuxSubscriptions(BayeuxRequestQueue& queue) : queue_(queue) {}

    void bind(std::vector<Record> records, ExtOptions ext, bool renew, Client::Action onSuccess,
              Client::FailureAction onFailure);
    void subscribe(std::vector<std::string> channels, ExtOptions ext, bool renew,
                   Client::SubscribeSuccess onSuccess, Client::FailureAction onFailure,
                   Client::ReceiveAction onReceive);
    // A published message from a reply: to every subscription of its channel.
    void deliver(const nlohmann::json& raw) const;

    // The stream broke and the server-side client with it: forgets what the client does not
    // renew itself. Returns how many record sets and subscriptions were lost.
    std::size_t forgetLost();
    // After the handshake that follows: binds and subscribes again what survived.
    void renew();
    void clear();

    // The "ext" of a bind or subscribe: the tag, and the meta object as raw JSON.
    static void addExt(BayeuxRequestQueue::Request& request, const ExtOptions& ext);

private:
    struct Subscription {
        std::uint64_t id = 0;
        std::vector<std::string> channels;
        ExtOptions ext;
        Client::ReceiveAction onReceive;
        bool renew = false;
        // The server acknowledged it; only such subscriptions are renewed after a re-handshake.
        bool confirmed = false;
    };
    struct Binding {
        std::vector<Record> records;
        ExtOptions ext;
        bool renew = false;
    };

    BayeuxRequestQueue& queue_;
    std::vector<Subscription> subscriptions_;
    std::uint64_t nextSubscriptionId_ = 1;
    std::vector<Binding> bindings_;
};

}  // namespace marv::pubsub
