#pragma once

#include <memory>

#include "platform/MainQueue.h"
#include "realtime/RealtimeClientFactory.h"

namespace marv::realtime {

// Makes clients that speak the service's protocol over a WebSocket (TLS verified against the
// system store plus the options' extra CAs). Each client runs its socket on a worker thread of
// its own and its protocol work and listeners on the given main queue.
class WebSocketRealtimeClientFactory : public RealtimeClientFactory {
public:
    // Null: the installed main queue (platform::MainQueue::mainPtr()) at each create().
    explicit WebSocketRealtimeClientFactory(std::shared_ptr<platform::MainQueue> queue = nullptr);

    std::shared_ptr<RealtimeClient> create(ClientOptions options) override;

private:
    std::shared_ptr<platform::MainQueue> queue_;
};

}  // namespace marv::realtime
