/*
 * Puts a BayeuxServer behind a loopback HTTPS server and runs a background thread that, every 100
 * ms, asks it to answer long-polls held past their hold time. The HTTP handler keeps only a weak
 * pointer to the BayeuxServer, so a request that arrives once it is gone gets 404. Any method
 * other than POST also gets 404. The destructor stops the expiry thread first and only then resets
 * the HTTP server.
 */
#include "servers/BayeuxHttpsServer.h"

#include <utility>

namespace marv::servers {

BayeuxHttpsServer::BayeuxHttpsServer() : BayeuxHttpsServer(BayeuxServer::Options{}) {}

BayeuxHttpsServer::BayeuxHttpsServer(BayeuxServer::Options options,
                                     std::shared_ptr<const TestCertificate> certificate)
    : bayeux_(std::make_shared<BayeuxServer>(options)) {
    LoopbackHttpsServer::Options httpOptions;
    httpOptions.certificate = std::move(certificate);
    std::weak_ptr<BayeuxServer> weak = bayeux_;
    http_ = std::make_unique<LoopbackHttpsServer>(
        [weak](const LoopbackRequest& request, std::shared_ptr<LoopbackResponder> responder) {
            auto bayeux = weak.lock();
            if (!bayeux || request.method != "POST") {
                responder->reply(LoopbackResponse::text("Not found", 404));
                return;
            }
            bayeux->handle(request.body, [responder](std::optional<std::string> body) {
                if (body) {
                    responder->reply(LoopbackResponse::json(std::move(*body)));
                } else {
                    responder->close();
                }
            });
        },
        httpOptions);
    // Started last, once bayeux_ and http_ exist, because the loop calls bayeux_->expireHolds()
    // right away.
    expirer_ = std::thread([this] { expireLoop(); });
}

BayeuxHttpsServer::~BayeuxHttpsServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    // Joined before http_ is reset, so no expiry reply goes out through a responder of an HTTP
    // server that is being destroyed.
    expirer_.join();
    http_.reset();
}

std::string BayeuxHttpsServer::url() const {
    return http_->origin() + "/stun/tessaline.ashx";
}

std::string BayeuxHttpsServer::caCertificatePem() const {
    return http_->certificate().caCertificatePem();
}

void BayeuxHttpsServer::expireLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Wakes at least every 100 ms to check holds, or at once when the destructor notifies.
        stop_.wait_for(lock, std::chrono::milliseconds(100));
        if (stopping_) {
            break;
        }
        // The lock is released around expireHolds, which takes the BayeuxServer's own mutex and
        // runs replies, so the destructor can set stopping_ meanwhile without waiting on it.
        lock.unlock();
        bayeux_->expireHolds();
        lock.lock();
    }
}

}  // namespace marv::servers
