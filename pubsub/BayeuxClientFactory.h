#pragma once

#include <memory>
#include <string>

#include "pubsub/ClientFactory.h"

namespace marv::net {
class HttpClient;
}

namespace marv::pubsub {

// The program's factory: a BayeuxClient with a worker thread of its own over the HTTP client,
// and the conference layer on top of it.
class BayeuxClientFactory : public ClientFactory {
public:
    // Null: net::HttpClient::shared() at the time each client is made.
    explicit BayeuxClientFactory(std::shared_ptr<net::HttpClient> http = nullptr);

    std::shared_ptr<Client> createClient(const std::string& url) override;
    std::shared_ptr<Conference> createConference(std::shared_ptr<Client> client) override;

private:
    std::shared_ptr<net::HttpClient> http_;
};

}  // namespace marv::pubsub
