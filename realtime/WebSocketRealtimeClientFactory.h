#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/MainQueue.h"
#include "realtime/RealtimeClientFactory.h"

namespace marv::realtime {

// Makes clients that speak the service's protocol over a WebSocket (TLS verified against the
// system store plus the options' extra CAs). Each client runs its socket on a worker thread of
// its own and its protocol work and listeners on the given main queue.
class WebSocketRealtimeClientFactory : public RealtimeClientFactory {
public:
    // Null: the installed main queue (platform::MainQueue::mainPtr()) at each create().
    // extraCaCertificatesPem are added to every client's own (a local service with its own CA).
    explicit WebSocketRealtimeClientFactory(std::shared_ptr<platform::MainQueue> queue = nullptr,
                                            std::vector<std::string> extraCaCertificatesPem = {});

    std::shared_ptr<RealtimeClient> create(ClientOptions options) override;

private:
    std::shared_ptr<platform::MainQueue> queue_;
    std::vector<std::string> extraCaCertificatesPem_;
};

}  // namespace marv::realtime
