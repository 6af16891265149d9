/*
 * Serves canned JSON for the known back-end paths over loopback HTTPS, with per-path overrides set
 * through setReply. A path put on hold parks its responders until release answers them all with
 * one response, which also becomes that path's reply from then on. A non-GET request to a path
 * that is not held gets 405 whatever reply is configured. reset drops overrides, holds and parked
 * responders, and clears the recorded requests.
 */
#include "servers/LoopbackBackendServer.h"

namespace marv::servers {

LoopbackBackendServer::LoopbackBackendServer(std::shared_ptr<const TestCertificate> certificate)
    : server_(
          [this](const LoopbackRequest& request, std::shared_ptr<LoopbackResponder> responder) {
              handle(request, std::move(responder));
          },
          LoopbackHttpsServer::Options{certificate ? certificate : TestCertificate::shared()}) {}

// Default answers for the known paths; any other path gets 404.
LoopbackResponse LoopbackBackendServer::goodReply(const std::string& path) {
    if (path == kAccountPath) {
        return LoopbackResponse::json(R"({"role":"presenter","userid":"u-17","extra":1})");
    }
    if (path == kIcePath) {
        return LoopbackResponse::json(R"({"Username":"turn-user","Password":"turn-pass"})");
    }
    if (path == kTenantPath) {
        return LoopbackResponse::json(R"("t10")");
    }
    if (path == kAblyPath) {
        return LoopbackResponse::json(R"({"Token":"T","UserId":"U","TenantId":"N"})");
    }
    if (path == kLiveSwitchPath) {
        return LoopbackResponse::json(
            R"({"ApplicationId":"A","ClientId":"C","Token":"T","DeviceId":"D","UserId":"U","TenantId":"N"})");
    }
    return LoopbackResponse::text("not found", 404);
}

void LoopbackBackendServer::setReply(const std::string& path, LoopbackResponse response) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(response);
}

void LoopbackBackendServer::hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    holding_[path] = true;
}

void LoopbackBackendServer::release(const std::string& path, LoopbackResponse response) {
    std::vector<std::shared_ptr<LoopbackResponder>> held;
    {
        std::lock_guard lock(mutex_);
        holding_[path] = false;
        replies_[path] = response;
        // Parked responders are swapped out under the lock and answered after it is released.
        held.swap(held_[path]);
    }
    for (auto& responder : held) {
        responder->reply(response);
    }
}

void LoopbackBackendServer::reset() {
    {
        std::lock_guard lock(mutex_);
        replies_.clear();
        holding_.clear();
        // Responders parked by hold are discarded without an answer.
        held_.clear();
    }
    server_.clearRequests();
}

std::vector<LoopbackRequest> LoopbackBackendServer::requestsTo(const std::string& path) const {
    std::vector<LoopbackRequest> matching;
    // Keeps, in recorded order, the requests whose path equals path exactly.
    for (auto& request : server_.requests()) {
        if (request.path == path) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

void LoopbackBackendServer::handle(const LoopbackRequest& request,
                                   std::shared_ptr<LoopbackResponder> responder) {
    LoopbackResponse response;
    {
        std::lock_guard lock(mutex_);
        // holding_[path] inserts false for a new path, so paths that are not held fall through to
        // the reply lookup.
        if (holding_[request.path]) {
            held_[request.path].push_back(std::move(responder));
            return;
        }
        const auto it = replies_.find(request.path);
        response = it != replies_.end() ? it->second : goodReply(request.path);
    }
    // A held path parks a request of any method; only requests that are not held reach this 405
    // check.
    if (request.method != "GET") {
        response = LoopbackResponse::text("method not allowed", 405);
    }
    responder->reply(std::move(response));
}

}  // namespace marv::servers
