#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "servers/LoopbackHttpsServer.h"

namespace marv::servers {

// The platform's back-end web API on loopback: the five GET endpoints under /identity and
// /resource, each answering a scripted reply (by default a good one). Requests to other paths
// get 404.
class LoopbackBackendServer {
public:
    static constexpr const char* kAccountPath = "/identity/api/account/Payload";
    static constexpr const char* kIcePath = "/identity/api/ice/cred";
    static constexpr const char* kTenantPath = "/identity/api/tenant/TenantId";
    static constexpr const char* kAblyPath = "/resource/api/ably";
    static constexpr const char* kLiveSwitchPath = "/resource/api/liveswitch";

    explicit LoopbackBackendServer(std::shared_ptr<const TestCertificate> certificate = nullptr);

    // The good replies served until a script replaces them.
    static LoopbackResponse goodReply(const std::string& path);

    // Every later request to `path` gets `response`.
    void setReply(const std::string& path, LoopbackResponse response);
    // Requests to `path` are held until release() (or the server's end).
    void hold(const std::string& path);
    // Answers every held request with `response`, stops holding, and answers later requests to
    // `path` with it too (so a request still on its way when this runs gets the same reply).
    void release(const std::string& path, LoopbackResponse response);
    // Restores the good replies and drops recorded requests.
    void reset();

    LoopbackHttpsServer& https() { return server_; }
    std::string hostPort() const { return server_.hostPort(); }
    std::vector<LoopbackRequest> requests() const { return server_.requests(); }
    std::vector<LoopbackRequest> requestsTo(const std::string& path) const;

    // Answers one request as this back end would; lets a server that carries more than the back
    // end on one origin hand it the back end's paths (they are then not recorded here).
    // Runs on: the calling server's connection thread.
    void handle(const LoopbackRequest& request, std::shared_ptr<LoopbackResponder> responder);

private:
    mutable std::mutex mutex_;
    std::map<std::string, LoopbackResponse> replies_;
    std::map<std::string, std::vector<std::shared_ptr<LoopbackResponder>>> held_;
    std::map<std::string, bool> holding_;
    LoopbackHttpsServer server_;
};

}  // namespace marv::servers
