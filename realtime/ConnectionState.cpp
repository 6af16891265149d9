/*
 * Maps connection, channel and presence enumerators to their lower-case service names. Each switch
 * has no default label, so every enumerator needs its own case. A value outside the listed cases,
 * such as one cast from an integer, falls out of the switch and returns "unknown".
 */
#include "realtime/ConnectionState.h"

#include "realtime/ChannelState.h"
#include "realtime/PresenceMessage.h"

namespace marv::realtime {

std::string_view toString(ConnectionState state) {
    switch (state) {
        case ConnectionState::Initialized:
            return "initialized";
        case ConnectionState::Connecting:
            return "connecting";
        case ConnectionState::Connected:
            return "connected";
        case ConnectionState::Disconnected:
            return "disconnected";
        case ConnectionState::Suspended:
            return "suspended";
        case ConnectionState::Closing:
            return "closing";
        case ConnectionState::Closed:
            return "closed";
        case ConnectionState::Failed:
            return "failed";
    }
    return "unknown";
}

// Declared in ChannelState.h but defined here; it covers all seven ChannelState enumerators.
std::string_view toString(ChannelState state) {
    switch (state) {
        case ChannelState::Initialized:
            return "initialized";
        case ChannelState::Attaching:
            return "attaching";
        case ChannelState::Attached:
            return "attached";
        case ChannelState::Detaching:
            return "detaching";
        case ChannelState::Detached:
            return "detached";
        case ChannelState::Suspended:
            return "suspended";
        case ChannelState::Failed:
            return "failed";
    }
    return "unknown";
}

// The names are returned as string literals, so the string_view stays valid for the whole program.
std::string_view toString(PresenceAction action) {
    switch (action) {
        case PresenceAction::Absent:
            return "absent";
        case PresenceAction::Present:
            return "present";
        case PresenceAction::Enter:
            return "enter";
        case PresenceAction::Leave:
            return "leave";
        case PresenceAction::Update:
            return "update";
    }
    return "unknown";
}

}  // namespace marv::realtime
