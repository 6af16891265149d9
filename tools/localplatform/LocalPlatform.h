#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "servers/BayeuxHttpsServer.h"
#include "servers/LoopbackBackendServer.h"
#include "servers/LoopbackRealtimeServer.h"
#include "servers/TestCertificate.h"

namespace marv::tools {

// The meeting platform on one loopback HTTPS origin, as the application expects it under its API
// host: the back end's five calls under /identity and /resource, the publish/subscribe server at
// /stun/tessaline.ashx, and the viewer page under /viewer/. Beside it, on a port of its own, the
// realtime messaging server of signalling mode 15 (WebSocket over TLS with the same certificate).
// The certificate authority is made at start and lives only as long as this object.
//
// The origin listens on loopback, where every local user reaches it: the conference server and
// the realtime settings answer only the viewer page that shows this run's key (a random secret,
// in the page address's fragment, sent back in the kViewerKeyHeader header) and the application
// (a conference handshake with the issued access token, then that client's own requests).
class LocalPlatform {
public:
    struct Options {
        // Where viewer.html and viewer.js are read from, on every request.
        std::string viewerDir;
        // The realtime service's browser SDK (the npm package's bundle), served as
        // /viewer/ably.js for the page in mode 15.
        std::string realtimeSdkBundle;
        // The publish/subscribe server's long-poll hold time.
        std::chrono::milliseconds hold{25000};
        // Told of every back-end call: "GET /identity/api/ice/cred" and whether the bearer token
        // was the one issued. Runs on: a server connection thread.
        std::function<void(const std::string& call, bool authorized)> onBackendCall;
    };

    // The tenant identifier the back end answers with; conference channels are
    // "/" + kTenant + "/" + meeting + "/screenshare".
    static constexpr const char* kTenant = "t10";
    // The header in which the viewer page sends the run's key.
    static constexpr const char* kViewerKeyHeader = "X-Viewer-Key";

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
    // The viewer page for the meeting's conference, signalling in the given mode (5: the
    // publish/subscribe server, 15: the realtime service), with the run's key in its fragment
    // (which the browser never sends on by itself).
    std::string viewerUrl(const std::string& meeting, int mode = 5) const;
    // "wss://127.0.0.1:<port>": the application's realtime endpoint setting for this platform.
    std::string realtimeEndpoint() const;
    static std::string conferenceChannel(const std::string& meeting);
    // The run's secret that the viewer page must show (a fresh random one per platform).
    const std::string& viewerKey() const { return viewerKey_; }

    servers::LoopbackBackendServer& backend() { return backend_; }
    servers::BayeuxServer& bayeux() { return bayeuxHttps_.bayeux(); }
    // Every request the origin has read, back-end calls included.
    std::vector<servers::LoopbackRequest> requests();

    // A restarted conference server: held long-polls are dropped and every client is forgotten,
    // so each must handshake again.
    void restartConferenceServer();

    // The reply the back end gives at `path` when nothing is injected: the shared loopback back
    // end's, but the realtime-token call hands out this platform's realtime token.
    servers::LoopbackResponse goodReply(const std::string& path) const;
    servers::LoopbackRealtimeServer& realtime() { return realtime_; }
    // Abruptly closes the sockets of the application's realtime connections (those made with the
    // token of the realtime-token call); their state stays for a resume.
    void dropApplicationRealtime();
    // The application's realtime WebSocket upgrades so far, and how many of them were resumes.
    std::pair<std::size_t, std::size_t> applicationRealtimeUpgrades() const;

private:
    // Runs on: a server connection thread.
    void handle(const servers::LoopbackRequest& request,
                std::shared_ptr<servers::LoopbackResponder> responder);
    // Whether a conference request may pass: the viewer's key, or (from the application) a
    // handshake with the issued access token or a client that such a handshake made.
    bool admitsConferenceRequest(const servers::LoopbackRequest& request);
    // Remembers the clients that the application's handshakes made.
    void noteApplicationClients(const std::string& replyBody);
    void serveViewerFile(const std::string& path,
                         const std::shared_ptr<servers::LoopbackResponder>& responder) const;

    const Options options_;
    const std::shared_ptr<const servers::TestCertificate> certificate_;
    const std::string accessToken_;
    // Realtime tokens: the one the realtime-token call gives the application, and the viewer
    // page's (web participants get theirs from the platform's web page).
    const std::string applicationRealtimeToken_;
    const std::string viewerRealtimeToken_;
    const std::string viewerKey_;
    std::mutex clientsMutex_;
    std::set<std::string> applicationClients_;
    servers::LoopbackBackendServer backend_;
    servers::BayeuxHttpsServer bayeuxHttps_;
    servers::LoopbackRealtimeServer realtime_;
    std::string hostPort_;
};

}  // namespace marv::tools
