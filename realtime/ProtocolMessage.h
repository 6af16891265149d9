#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "realtime/ErrorInfo.h"
#include "realtime/Message.h"
#include "realtime/PresenceMessage.h"

namespace marv::realtime {

// What a CONNECTED frame tells about the connection. Absent items keep the client's defaults.
struct ConnectionDetails {
    std::optional<std::string> clientId;
    std::optional<std::string> connectionKey;
    // Milliseconds.
    std::optional<std::int64_t> connectionStateTtl;
    std::optional<std::int64_t> maxIdleInterval;
};

// One frame of the service's protocol, read tolerantly: an absent action is a heartbeat, unknown
// keys are ignored, a value of the wrong type counts as absent, and messages or presence items
// that are not maps are skipped. Contained items get the id, connection and timestamp of the frame
// when they carry none, and their data decoded.
struct ProtocolMessage {
    enum Action : int {
        Heartbeat = 0,
        Ack = 1,
        Nack = 2,
        Connected = 4,
        Disconnect = 5,
        Disconnected = 6,
        Close = 7,
        Closed = 8,
        Error = 9,
        Attach = 10,
        Attached = 11,
        Detach = 12,
        Detached = 13,
        Presence = 14,
        Message = 15,
        Sync = 16,
        Auth = 17,
    };
    enum Flag : std::int64_t {
        HasPresence = 1 << 0,
        Resumed = 1 << 2,
    };

    std::int64_t action = Heartbeat;
    std::optional<std::string> id;
    std::optional<std::string> channel;
    std::optional<std::string> channelSerial;
    std::optional<std::string> connectionId;
    std::optional<std::string> connectionKey;
    std::optional<ConnectionDetails> connectionDetails;
    std::optional<std::int64_t> msgSerial;
    std::int64_t count = 1;
    std::int64_t flags = 0;
    std::int64_t timestamp = 0;
    std::optional<ErrorInfo> error;
    std::vector<realtime::Message> messages;
    std::vector<PresenceMessage> presence;

    // None when the value is not a map.
    static std::optional<ProtocolMessage> fromJson(const nlohmann::json& value);
};

}  // namespace marv::realtime
