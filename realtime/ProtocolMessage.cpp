/*
 * Reads one decoded frame tree into a ProtocolMessage. Small helpers read a key only when its
 * value has the expected type, and give none otherwise. fromJson fills the frame's own fields
 * first, then reads each messages and presence item with readMessage or readPresence. Both of
 * these go through readShared, which takes a missing id, connection or timestamp from the partly
 * filled frame. Item data passes through MessageEncoding::decode.
 */
#include "realtime/ProtocolMessage.h"

#include <cmath>
#include <limits>

#include "realtime/MessageEncoding.h"

namespace marv::realtime {

namespace {

std::optional<std::string> text(const nlohmann::json& map, const char* key) {
    const auto found = map.find(key);
    // A key holding a number or any other non-text value reads as absent, just like a missing key.
    if (found == map.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Any integer width, and floats that hold a whole number (some encoders write every number as
// a double).
std::optional<std::int64_t> integer(const nlohmann::json& map, const char* key) {
    const auto found = map.find(key);
    if (found == map.end()) {
        return std::nullopt;
    }
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        // Unsigned values above the int64 maximum have no int64 form, so they read as absent.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) {
        return found->get<std::int64_t>();
    }
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // Only finite whole values below 9.0e15 in magnitude convert: 3.0 gives 3, while 3.5,
        // infinity and NaN read as absent.
        if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e15) {
            return static_cast<std::int64_t>(value);
        }
    }
    return std::nullopt;
}

std::optional<ErrorInfo> errorInfo(const nlohmann::json& map) {
    const auto found = map.find("error");
    if (found == map.end() || !found->is_object()) {
        return std::nullopt;
    }
    ErrorInfo error;
    // A missing or unreadable code or statusCode becomes 0.
    error.code = static_cast<int>(integer(*found, "code").value_or(0));
    error.statusCode = static_cast<int>(integer(*found, "statusCode").value_or(0));
    // Older service versions named the text "reason".
    error.message = text(*found, "message").value_or(text(*found, "reason").value_or(""));
    return error;
}

EncodedData decodedData(const nlohmann::json& item) {
    const auto found = item.find("data");
    // A missing data key decodes as JSON null, and the item's encoding is still kept.
    return MessageEncoding::decode(
        {found == item.end() ? nlohmann::json() : *found, text(item, "encoding")});
}

std::string itemId(const nlohmann::json& item, const ProtocolMessage& parent, std::size_t index) {
    if (auto id = text(item, "id")) {
        return *id;
    }
    // Example: an item at index 2 with no id of its own, in a frame with id "conn:7", gets
    // "conn:7:2". Without a frame id, the item's id is empty. The index counts every array
    // element, skipped non-maps included.
    return parent.id ? *parent.id + ":" + std::to_string(index) : std::string();
}

// The members a message and a presence message share; what the item leaves out comes from the
// frame that carries it.
template <class Item>
void readShared(Item& into, const nlohmann::json& item, const ProtocolMessage& parent,
                std::size_t index) {
    into.id = itemId(item, parent, index);
    into.clientId = text(item, "clientId");
    into.connectionId = text(item, "connectionId").value_or(parent.connectionId.value_or(""));
    auto data = decodedData(item);
    into.data = std::move(data.data);
    into.encoding = std::move(data.encoding);
    into.timestamp = integer(item, "timestamp").value_or(parent.timestamp);
}

Message readMessage(const nlohmann::json& item, const ProtocolMessage& parent, std::size_t index) {
    Message message;
    readShared(message, item, parent, index);
    message.name = text(item, "name");
    return message;
}

std::optional<PresenceMessage> readPresence(const nlohmann::json& item,
                                            const ProtocolMessage& parent, std::size_t index) {
    // A missing action reads as 0, which is Absent; values outside 0 to 4 drop the item.
    const auto action = integer(item, "action").value_or(0);
    if (action < 0 || action > static_cast<std::int64_t>(PresenceAction::Update)) {
        return std::nullopt;
    }
    PresenceMessage presence;
    presence.action = static_cast<PresenceAction>(action);
    readShared(presence, item, parent, index);
    return presence;
}

}  // namespace

std::optional<ProtocolMessage> ProtocolMessage::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    ProtocolMessage message;
    // A missing or unreadable action makes the frame a heartbeat.
    message.action = integer(value, "action").value_or(Heartbeat);
    message.id = text(value, "id");
    message.channel = text(value, "channel");
    message.channelSerial = text(value, "channelSerial");
    message.connectionId = text(value, "connectionId");
    message.connectionKey = text(value, "connectionKey");
    message.msgSerial = integer(value, "msgSerial");
    message.count = integer(value, "count").value_or(1);
    message.flags = integer(value, "flags").value_or(0);
    message.timestamp = integer(value, "timestamp").value_or(0);
    message.error = errorInfo(value);

    const auto details = value.find("connectionDetails");
    // connectionDetails is read only when it is a map; otherwise it stays none.
    if (details != value.end() && details->is_object()) {
        ConnectionDetails read;
        read.clientId = text(*details, "clientId");
        read.connectionKey = text(*details, "connectionKey");
        read.connectionStateTtl = integer(*details, "connectionStateTtl");
        read.maxIdleInterval = integer(*details, "maxIdleInterval");
        message.connectionDetails = std::move(read);
    }

    // Items are read after all the frame fields above, because readShared copies id, connectionId
    // and timestamp from this partly filled message.
    const auto messages = value.find("messages");
    if (messages != value.end() && messages->is_array()) {
        for (std::size_t i = 0; i < messages->size(); ++i) {
            if ((*messages)[i].is_object()) {
                message.messages.push_back(readMessage((*messages)[i], message, i));
            }
        }
    }
    const auto presence = value.find("presence");
    if (presence != value.end() && presence->is_array()) {
        for (std::size_t i = 0; i < presence->size(); ++i) {
            if ((*presence)[i].is_object()) {
                if (auto item = readPresence((*presence)[i], message, i)) {
                    message.presence.push_back(std::move(*item));
                }
            }
        }
    }
    return message;
}

}  // namespace marv::realtime
