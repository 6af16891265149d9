#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace marv::pubsub {

// A client of the publish/subscribe server as others see it: its identifier and the records it
// has bound (record key to raw JSON value).
struct ClientInfo {
    std::string clientId;
    nlohmann::json boundRecords = nlohmann::json::object();
};

// One record to bind: a key and its value as JSON text (an object, a string...), which goes on
// the wire byte for byte as given: peers see the members in the order the text has them.
struct Record {
    std::string key;
    std::string valueJson;
};

// A message delivered on a subscribed channel.
struct Message {
    std::string channel;
    // The published JSON value, raw; null when the message carried none.
    nlohmann::json data;
    // The tag the publisher gave, if any.
    std::optional<std::string> tag;
    // The publishing client, when the server named one.
    std::optional<ClientInfo> publishingClient;
};

// For each subscribed channel, the clients that were already subscribed there.
using Subscribers = std::map<std::string, std::vector<ClientInfo>>;

// Options that a bind or subscribe carries in its "ext" member.
struct ExtOptions {
    std::optional<std::string> tag;
    // The meta object as JSON text; sent raw, never logged.
    std::optional<std::string> metaJson;
};

// The Bayeux long-polling client. Made for one URL by a ClientFactory; lives as long as its
// owner holds it. Every operation may be called from any thread and returns at once.
//
// Requests made before the handshake has succeeded, or between startBatch() and endBatch(), are
// held and sent together in one request. Failures reach the failure action as an exception
// (rtc::Exception with the server's error text).
//
// Runs on: a pubsub worker thread (every action and handler).
class Client {
public:
    using Action = std::function<void()>;
    using FailureAction = std::function<void(std::exception_ptr)>;
    using SubscribeSuccess = std::function<void(const std::optional<Subscribers>&)>;
    using ReceiveAction = std::function<void(const Message&)>;

    virtual ~Client() = default;

    // Starts the handshake with the meta object (JSON text) and then long-polls. onSuccess runs
    // after every successful handshake of this connect, also after an automatic reconnect.
    // onFailure runs when the server refuses the handshake for good (error code 800-899).
    virtual void connect(std::string metaJson, Action onSuccess, FailureAction onFailure = {}) = 0;

    // Sends "/meta/disconnect" and stops polling; onComplete runs once it has been sent or has
    // failed.
    virtual void disconnect(Action onComplete) = 0;

    // Binds one record whose value is JSON text (an invalid text fails the bind).
    virtual void bind(std::string key, std::string valueJson, Action onSuccess,
                      FailureAction onFailure) = 0;
    // Binds records together; a value that is not one JSON document fails the bind.
    virtual void bind(std::vector<Record> records, ExtOptions ext, Action onSuccess,
                      FailureAction onFailure) = 0;

    // Subscribes to the channels. onSuccess gets the reply's "zorv.subscribers" (none when the
    // reply lacked it). onReceive gets every message later delivered on any of these channels.
    virtual void subscribe(std::vector<std::string> channels, ExtOptions ext,
                           SubscribeSuccess onSuccess, FailureAction onFailure,
                           ReceiveAction onReceive) = 0;

    // Publishes JSON text on a channel with a tag. The text travels as the message's "data"
    // byte for byte (escapes and member order as its writer made them); text that is not one JSON
    // document fails the publication.
    virtual void publish(std::string channel, std::string dataJson, std::string tag,
                         Action onSuccess, FailureAction onFailure) = 0;

    // Requests issued between these two calls go out together in one POST. Batches nest.
    virtual void startBatch() = 0;
    virtual void endBatch() = 0;

    // Runs when the long-poll stream broke; bound records and subscriptions are forgotten before
    // the client handshakes again.
    virtual std::uint64_t addStreamFailureHandler(Action handler) = 0;
    virtual void removeStreamFailureHandler(std::uint64_t id) = 0;

    // The identifier the server assigned in the last handshake; empty before.
    virtual std::string clientId() const = 0;

    // This client instance's identifier among the members of a conference: made once when the
    // client is created, the same for every conference joined on it (also after a broken stream,
    // when the service joins again).
    virtual std::string instanceId() const = 0;
};

}  // namespace marv::pubsub
