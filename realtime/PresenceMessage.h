#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace marv::realtime {

// The service's presence actions, with their wire values.
enum class PresenceAction {
    Absent = 0,
    Present = 1,
    Enter = 2,
    Leave = 3,
    Update = 4,
};

std::string_view toString(PresenceAction action);

// One presence event or members-list entry, its data decoded as for Message.
struct PresenceMessage {
    PresenceAction action = PresenceAction::Present;
    std::string id;
    // Absent when the service named no client (a malformed event); such an event still arrives.
    std::optional<std::string> clientId;
    std::string connectionId;
    nlohmann::json data;
    std::optional<std::string> encoding;
    std::int64_t timestamp = 0;
};

}  // namespace marv::realtime
