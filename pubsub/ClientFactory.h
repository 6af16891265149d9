#pragma once

#include <memory>
#include <string>

#include "pubsub/Client.h"
#include "pubsub/Conference.h"

namespace marv::pubsub {

// Makes publish/subscribe clients and the conference layer that runs on one of them. The program
// entry gives the conference service a BayeuxClientFactory; unit tests give it fakes.
class ClientFactory {
public:
    virtual ~ClientFactory() = default;
    // A client for the server's URL (the "token", "src" and "AspxAutoDetectCookieSupport" query
    // items are the client's own business).
    virtual std::shared_ptr<Client> createClient(const std::string& url) = 0;
    // A conference layer that signals over the client. It keeps the client alive.
    virtual std::shared_ptr<Conference> createConference(std::shared_ptr<Client> client) = 0;
};

}  // namespace marv::pubsub
