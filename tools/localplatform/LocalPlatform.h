#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "servers/BayeuxHttpsServer.h"
#include "servers/LoopbackBackendServer.h"
#include "servers/TestCertificate.h"

namespace marv::tools {

// The meeting platform on one loopback HTTPS origin, as the application expects it under its API
// host: the back end's five calls under /identity and /resource, the publish/subscribe server at
// /stun/tessaline.ashx, and the viewer page under /viewer/. The certificate authority is made at
// start and lives only as long as this object.
class LocalPlatform {
public:
    struct Options {
        // Where viewer.html and viewer.js are read from, on every request.
        std::string viewerDir;
        // The publish/subscribe server's long-poll hold time.
        std::chrono::milliseconds hold{25000};
        // Told of every back-end call: "GET /identity/api/ice/cred" and whether the bearer token
        // was the one issued. Runs on: a server connection thread.
        std::function<void(const std::string& call, bool authorized)> onBackendCall;
    };

    // The tenant identifier the back end answers with; conference channels are
    // "/" + kTenant + "/" + meeting + "/screenshare".
    static constexpr const char* kTenant = "t10";

    explicit LocalPlatform(Options options);

    LocalPlatform(const LocalPlatform&) = delete;
    LocalPlatform& operator=(const LocalPlatform&) = delete;

    // "127.0.0.1:<port>": the API host of the launch link.
    std::string hostPort() const;
    // "https://127.0.0.1:<port>"
    std::string origin() const;
    const servers::TestCertificate& certificate() const { return *certificate_; }

    // The access token the back end accepts (a fresh random one per platform).
    const std::string& accessToken() const { return accessToken_; }
    // The application's launch link for a meeting, with the signalling mode and this API host.
    std::string launchLink(const std::string& meeting, int mode) const;
    // The viewer page for the meeting's conference.
    std::string viewerUrl(const std::string& meeting) const;
    static std::string conferenceChannel(const std::string& meeting);

    servers::LoopbackBackendServer& backend() { return backend_; }
    servers::BayeuxServer& bayeux() { return bayeuxHttps_.bayeux(); }
    // Every request the origin has read, back-end calls included.
    std::vector<servers::LoopbackRequest> requests();

    // A restarted conference server: held long-polls are dropped and every client is forgotten,
    // so each must handshake again.
    void restartConferenceServer();

private:
    // Runs on: a server connection thread.
    void handle(const servers::LoopbackRequest& request,
                std::shared_ptr<servers::LoopbackResponder> responder);
    void serveViewerFile(const std::string& path,
                         const std::shared_ptr<servers::LoopbackResponder>& responder) const;

    const Options options_;
    const std::shared_ptr<const servers::TestCertificate> certificate_;
    const std::string accessToken_;
    servers::LoopbackBackendServer backend_;
    servers::BayeuxHttpsServer bayeuxHttps_;
    std::string hostPort_;
};

}  // namespace marv::tools
