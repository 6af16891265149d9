#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace marv::sharing {

// One signalling message between two participants of the manual mode, carried as the data of a
// realtime message named "publish". `tag` names the kind ("offer", "answer", "candidate",
// "screen"), `clientId` and `toClientId` are the sender's and the receiver's signalling client
// identifiers, `data` the payload as JSON text, `role` the sender's role. A field that is absent
// stays distinct from an empty text: the address test tells them apart.
class PeerMessage {
public:
    std::optional<std::string> tag;
    std::optional<std::string> clientId;
    std::optional<std::string> data;
    std::optional<std::string> toClientId;
    std::optional<std::string> role;

    // A JSON object with "tag", "clientId", "role", "toClientId" and "data" as strings. An absent
    // field is left out, so the receiver reads it as absent again.
    nlohmann::json toDictionary() const;
    // Never fails: each of the five keys fills its field when it holds a string; a missing key,
    // another JSON type or a map that is no object leaves the field absent. Other keys are ignored.
    static PeerMessage fromDictionary(const nlohmann::json& dictionary);

    bool operator==(const PeerMessage&) const = default;
};

}  // namespace marv::sharing
