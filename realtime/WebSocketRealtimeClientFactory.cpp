/*
 * Makes each client with the factory's extra CA certificates appended to those already in its
 * options, and with the factory's queue or, when none was given, the main queue installed at the
 * moment of the call.
 */
#include "realtime/WebSocketRealtimeClientFactory.h"

#include "realtime/WebSocketRealtimeClient.h"

namespace marv::realtime {

WebSocketRealtimeClientFactory::WebSocketRealtimeClientFactory(
    std::shared_ptr<platform::MainQueue> queue, std::vector<std::string> extraCaCertificatesPem)
    : queue_(std::move(queue)), extraCaCertificatesPem_(std::move(extraCaCertificatesPem)) {}

std::shared_ptr<RealtimeClient> WebSocketRealtimeClientFactory::create(ClientOptions options) {
    // Appended, so the options' own certificates are kept and come first.
    options.extraCaCertificatesPem.insert(options.extraCaCertificatesPem.end(),
                                          extraCaCertificatesPem_.begin(),
                                          extraCaCertificatesPem_.end());
    return WebSocketRealtimeClient::create(std::move(options),
                                           queue_ ? queue_ : platform::MainQueue::mainPtr());
}

}  // namespace marv::realtime
