#pragma once

#include <memory>

#include "realtime/ClientOptions.h"
#include "realtime/RealtimeClient.h"

namespace marv::realtime {

// Makes realtime clients. The program entry gives its user a WebSocketRealtimeClientFactory;
// unit tests give it a fake.
class RealtimeClientFactory {
public:
    virtual ~RealtimeClientFactory() = default;
    // May be called from any thread.
    virtual std::shared_ptr<RealtimeClient> create(ClientOptions options) = 0;
};

}  // namespace marv::realtime
