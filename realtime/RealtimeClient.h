#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "realtime/ConnectionState.h"
#include "realtime/RealtimeChannel.h"

namespace marv::realtime {

// A client of the realtime messaging service: one connection and its channels. Made by a
// RealtimeClientFactory and owned through shared_ptr by its user.
//
// Every operation may be called from any thread and returns at once; the protocol work runs in
// order on the main queue, and every listener is called there. Dropping the last reference
// ends the connection abruptly (no CLOSE frame) and calls no further listener; call close()
// first for an orderly end.
class RealtimeClient {
public:
    // Runs on: main queue.
    using StateListener = std::function<void(const ConnectionStateChange&)>;

    virtual ~RealtimeClient() = default;

    // Called on every change of the connection's state, in order, with the new state.
    // Runs on: main queue (the listener).
    virtual std::uint64_t onConnectionStateChange(StateListener listener) = 0;
    virtual void removeConnectionStateListener(std::uint64_t listenerId) = 0;

    // Opens the connection (from initialized, disconnected, suspended, closed or failed). The
    // client then retries a lost connection by itself, resuming it where it can.
    virtual void connect() = 0;
    // Closes the connection; no further retries. A later connect() starts a fresh connection.
    virtual void close() = 0;

    // The channel with this name: the same object for the same name, made on first use.
    virtual std::shared_ptr<RealtimeChannel> channel(const std::string& name) = 0;

    virtual ConnectionState connectionState() const = 0;
    // The service's identifier of the current connection; empty before the first CONNECTED.
    virtual std::string connectionId() const = 0;
};

}  // namespace marv::realtime
