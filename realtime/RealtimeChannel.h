#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "realtime/ChannelState.h"
#include "realtime/ErrorInfo.h"
#include "realtime/Message.h"
#include "realtime/PresenceMessage.h"

namespace marv::realtime {

// One channel of a realtime client, got by name from RealtimeClient::channel(). Owned by the
// client; callers hold it through shared_ptr, and once the client is gone every operation does
// nothing (and calls no listener). Every operation may be called from any thread and returns at
// once; the work is done in order on the main queue.
class RealtimeChannel {
public:
    // Runs on: main queue.
    using MessageListener = std::function<void(const Message&)>;
    // Runs on: main queue.
    using PresenceListener = std::function<void(const PresenceMessage&)>;
    // Runs on: main queue. Empty error: the service accepted the operation.
    using Completion = std::function<void(const std::optional<ErrorInfo>&)>;
    // Runs on: main queue. On an error the list is empty.
    using MembersListener =
        std::function<void(const std::vector<PresenceMessage>&, const std::optional<ErrorInfo>&)>;

    virtual ~RealtimeChannel() = default;

    virtual const std::string& name() const = 0;
    virtual ChannelState state() const = 0;

    // Every message of the channel, whatever its name. Attaches the channel if it is not
    // attached. The listener stays until unsubscribe() or the client's end.
    // Runs on: main queue (the listener).
    virtual std::uint64_t subscribe(MessageListener listener) = 0;
    virtual void unsubscribe(std::uint64_t listenerId) = 0;

    // Publishes one message. Maps and arrays travel as JSON text with the encoding "json",
    // strings as text, JSON binary values as bytes. Does not attach. Sent at once when
    // connected; queued while the connection is initialized, connecting or disconnected (with
    // queueMessages), and sent once connected; otherwise it fails. A message whose transport
    // was lost before the service settled it is sent once more on the next connection.
    // Runs on: main queue (the completion, once).
    virtual void publish(std::string name, nlohmann::json data, Completion completion = {}) = 0;

    // Every presence event of the channel (enter, leave, update, present), with its action,
    // client identifier and data; also the connection's own events. Attaches the channel.
    // Runs on: main queue (the listener).
    virtual std::uint64_t subscribePresence(PresenceListener listener) = 0;
    virtual void unsubscribePresence(std::uint64_t listenerId) = 0;

    // Enters the presence set for clientId with data (a map travels as JSON text, as for
    // publish). Attaches the channel if needed; the enter waits on the channel until attached.
    // Runs on: main queue (the completion, once).
    virtual void enterClient(std::string clientId, nlohmann::json data,
                             Completion completion = {}) = 0;

    // The members present, once the channel is attached and its presence set synchronised.
    // Attaches the channel if needed. Called once, with the list or with an error (the channel
    // failed or was suspended, or the connection closed).
    // Runs on: main queue.
    virtual void getPresence(MembersListener listener) = 0;
};

}  // namespace marv::realtime
