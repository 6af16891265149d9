#include "sharing/PeerMessage.h"

namespace marv::sharing {

namespace {

void put(nlohmann::json& object, const char* key, const std::optional<std::string>& value) {
    if (value) {
        object[key] = *value;
    }
}

std::optional<std::string> take(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

nlohmann::json PeerMessage::toDictionary() const {
    nlohmann::json object = nlohmann::json::object();
    put(object, "tag", tag);
    put(object, "clientId", clientId);
    put(object, "role", role);
    put(object, "toClientId", toClientId);
    put(object, "data", data);
    return object;
}

PeerMessage PeerMessage::fromDictionary(const nlohmann::json& dictionary) {
    PeerMessage message;
    if (!dictionary.is_object()) {
        return message;
    }
    message.tag = take(dictionary, "tag");
    message.clientId = take(dictionary, "clientId");
    message.data = take(dictionary, "data");
    message.role = take(dictionary, "role");
    message.toClientId = take(dictionary, "toClientId");
    return message;
}

}  // namespace marv::sharing
