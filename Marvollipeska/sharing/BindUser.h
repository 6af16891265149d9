#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace marv::sharing {

// The user record announced to the other members of a meeting: the record "user" bound on the
// publish/subscribe client (JSON text), and the realtime presence data (dictionary form).
class BindUser {
public:
    std::string id;
    std::string name;
    std::string role;
    // Empty in the publish/subscribe mode; the member's signalling client identifier in the
    // manual mode.
    std::string mhistory;

    // The key under which toDictionary() stores `role`: peers read presence data under this
    // exact key, blank and equals sign included.
    static constexpr const char* kDictionaryRoleKey = "role =";

    // {"id":...,"name":...,"role":...,"mhistory":...}, each value a JSON string, no whitespace.
    std::string toJson() const;
    // A JSON object from "id", "name", "role =" and "mhistory" to the fields.
    nlohmann::json toDictionary() const;
    // A record with empty fields when the text is not a JSON object; a missing key or a value
    // that is not text leaves that field empty.
    static BindUser fromJson(const std::string& text);

    bool operator==(const BindUser&) const = default;
};

}  // namespace marv::sharing
