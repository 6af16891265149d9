#pragma once

#include <optional>
#include <string_view>

#include "realtime/ErrorInfo.h"

namespace marv::realtime {

// The connection's states, as the service names them.
enum class ConnectionState {
    Initialized,
    Connecting,
    Connected,
    Disconnected,
    Suspended,
    Closing,
    Closed,
    Failed,
};

// "initialized", "connecting", ... (the service's lower-case names).
std::string_view toString(ConnectionState state);

// One change of the connection's state. `previous` never equals `current`.
struct ConnectionStateChange {
    ConnectionState previous = ConnectionState::Initialized;
    ConnectionState current = ConnectionState::Initialized;
    // Why the connection left its last state, when there is a reason (a lost transport, an
    // ERROR or DISCONNECTED frame, a timeout...).
    std::optional<ErrorInfo> reason;
};

}  // namespace marv::realtime
