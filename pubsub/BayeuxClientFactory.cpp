/*
 * Makes each client a BayeuxClient with a WorkerScheduler of its own, and wraps a given client in
 * a SignallingConference.
 */
#include "pubsub/BayeuxClientFactory.h"

#include "net/HttpClient.h"
#include "pubsub/BayeuxClient.h"
#include "pubsub/SignallingConference.h"
#include "pubsub/WorkerScheduler.h"

namespace marv::pubsub {

BayeuxClientFactory::BayeuxClientFactory(std::shared_ptr<net::HttpClient> http)
    : http_(std::move(http)) {}

std::shared_ptr<Client> BayeuxClientFactory::createClient(const std::string& url) {
    // When no HTTP client was given, the shared one is fetched on each call, not at construction.
    auto http = http_ ? http_ : net::HttpClient::shared();
    return BayeuxClient::create(url, std::move(http), std::make_shared<WorkerScheduler>());
}

std::shared_ptr<Conference> BayeuxClientFactory::createConference(std::shared_ptr<Client> client) {
    return SignallingConference::create(std::move(client));
}

}  // namespace marv::pubsub
