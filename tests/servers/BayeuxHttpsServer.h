#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "servers/BayeuxServer.h"
#include "servers/LoopbackHttpsServer.h"

namespace marv::servers {

// The loopback publish/subscribe server over HTTPS on 127.0.0.1: every POST body goes to a
// BayeuxServer; held long-polls are answered from any thread when a message arrives, or empty
// once the hold time has passed. The signalling URL is origin() + "/stun/tessaline.ashx".
class BayeuxHttpsServer {
public:
    BayeuxHttpsServer();
    explicit BayeuxHttpsServer(BayeuxServer::Options options,
                               std::shared_ptr<const TestCertificate> certificate = nullptr);
    ~BayeuxHttpsServer();

    BayeuxHttpsServer(const BayeuxHttpsServer&) = delete;
    BayeuxHttpsServer& operator=(const BayeuxHttpsServer&) = delete;

    std::string url() const;
    BayeuxServer& bayeux() { return *bayeux_; }
    LoopbackHttpsServer& http() { return *http_; }
    // The CA certificate (PEM) that the client must trust.
    std::string caCertificatePem() const;

private:
    void expireLoop();

    std::shared_ptr<BayeuxServer> bayeux_;
    std::unique_ptr<LoopbackHttpsServer> http_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread expirer_;
};

}  // namespace marv::servers
