#include "tools/localplatform/LocalPlatform.h"

#include <array>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>

namespace marv::tools {
namespace {

using servers::LoopbackRequest;
using servers::LoopbackResponder;
using servers::LoopbackResponse;

std::string randomToken() {
    std::random_device random;
    std::ostringstream text;
    text << std::hex;
    for (int i = 0; i < 4; ++i) {
        text << random();
    }
    return text.str();
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string percentEncode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// The only files the viewer path serves: a fixed table, so no request path ever reaches the
// file system.
struct ViewerFile {
    const char* path;
    const char* file;
    const char* type;
};
constexpr std::array<ViewerFile, 3> kViewerFiles{{
    {"/viewer/", "viewer.html", "text/html; charset=utf-8"},
    {"/viewer/viewer.html", "viewer.html", "text/html; charset=utf-8"},
    {"/viewer/viewer.js", "viewer.js", "text/javascript; charset=utf-8"},
}};

}  // namespace

LocalPlatform::LocalPlatform(Options options)
    : options_(std::move(options)),
      certificate_(servers::TestCertificate::generate()),
      accessToken_(randomToken()),
      backend_(certificate_),
      bayeuxHttps_(servers::BayeuxServer::Options{options_.hold}, certificate_) {
    bayeuxHttps_.http().setHandler(
        [this](const LoopbackRequest& request, std::shared_ptr<LoopbackResponder> responder) {
            handle(request, std::move(responder));
        });
    hostPort_ = bayeuxHttps_.http().hostPort();
}

std::string LocalPlatform::hostPort() const {
    return hostPort_;
}

std::string LocalPlatform::origin() const {
    return "https://" + hostPort();
}

std::string LocalPlatform::conferenceChannel(const std::string& meeting) {
    return std::string("/") + kTenant + "/" + meeting + "/screenshare";
}

std::string LocalPlatform::launchLink(const std::string& meeting, int mode) const {
    // Four to six items, read by position: access token, refresh token, meeting, expiry, mode,
    // API host.
    return "marvollipeska://launch?access_token=" + percentEncode(accessToken_) +
           "&refresh_token=" + percentEncode(randomToken()) +
           "&meetingId=" + percentEncode(meeting) + "&expires=3600&mode=" + std::to_string(mode) +
           "&apiHost=" + percentEncode(hostPort());
}

std::string LocalPlatform::viewerUrl(const std::string& meeting) const {
    return origin() + "/viewer/?conference=" + percentEncode(conferenceChannel(meeting));
}

std::vector<servers::LoopbackRequest> LocalPlatform::requests() {
    return bayeuxHttps_.http().requests();
}

void LocalPlatform::restartConferenceServer() {
    bayeux().breakPolls();
    bayeux().restart();
}

void LocalPlatform::handle(const LoopbackRequest& request,
                           std::shared_ptr<LoopbackResponder> responder) {
    if (request.path == "/stun/tessaline.ashx" && request.method == "POST") {
        bayeux().handle(request.body, [responder](std::optional<std::string> body) {
            if (body) {
                responder->reply(LoopbackResponse::json(std::move(*body)));
            } else {
                responder->close();
            }
        });
        return;
    }
    if (startsWith(request.path, "/identity/") || startsWith(request.path, "/resource/")) {
        // The platform answers only the token it issued.
        const bool authorized = request.header("Authorization") == "bearer " + accessToken_;
        if (options_.onBackendCall) {
            options_.onBackendCall(request.method + " " + request.path, authorized);
        }
        if (!authorized) {
            responder->reply(LoopbackResponse::text("unauthorized", 401));
            return;
        }
        backend_.handle(request, std::move(responder));
        return;
    }
    if (request.path == "/favicon.ico") {
        responder->reply(LoopbackResponse::text("", 204));
        return;
    }
    if (request.method == "GET" && startsWith(request.path, "/viewer/")) {
        serveViewerFile(request.path, responder);
        return;
    }
    responder->reply(LoopbackResponse::text("not found", 404));
}

void LocalPlatform::serveViewerFile(const std::string& path,
                                    const std::shared_ptr<LoopbackResponder>& responder) const {
    for (const auto& entry : kViewerFiles) {
        if (path != entry.path) {
            continue;
        }
        std::ifstream in(options_.viewerDir + "/" + entry.file, std::ios::binary);
        if (!in) {
            responder->reply(LoopbackResponse::text("viewer file missing", 500));
            return;
        }
        std::ostringstream body;
        body << in.rdbuf();
        LoopbackResponse response;
        response.headers = {{"Content-Type", entry.type}, {"Cache-Control", "no-store"}};
        response.body = body.str();
        responder->reply(std::move(response));
        return;
    }
    responder->reply(LoopbackResponse::text("not found", 404));
}

}  // namespace marv::tools
