#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "net/HttpClient.h"
#include "servers/BayeuxServer.h"

namespace marv::servers {

// An HttpClient that hands every POST body straight to a BayeuxServer in this process, for unit
// tests that want real server behaviour without sockets or threads. An answer the server drops
// reaches the client as a transport error.
// Runs on: the sending thread, or the thread whose request releases a held poll.
class DirectBayeuxHttpClient : public net::HttpClient {
public:
    explicit DirectBayeuxHttpClient(std::shared_ptr<BayeuxServer> server);

    void send(net::HttpRequest request, Completion completion) override;

    std::vector<net::HttpRequest> requests() const;

private:
    const std::shared_ptr<BayeuxServer> server_;
    mutable std::mutex mutex_;
    std::vector<net::HttpRequest> requests_;
};

}  // namespace marv::servers
