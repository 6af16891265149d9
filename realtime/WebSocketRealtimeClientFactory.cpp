#include "realtime/WebSocketRealtimeClientFactory.h"

#include "realtime/WebSocketRealtimeClient.h"

namespace marv::realtime {

WebSocketRealtimeClientFactory::WebSocketRealtimeClientFactory(
    std::shared_ptr<platform::MainQueue> queue)
    : queue_(std::move(queue)) {}

std::shared_ptr<RealtimeClient> WebSocketRealtimeClientFactory::create(ClientOptions options) {
    return WebSocketRealtimeClient::create(std::move(options),
                                           queue_ ? queue_ : platform::MainQueue::mainPtr());
}

}  // namespace marv::realtime
