/*
 * Serves the platform's one HTTPS origin by routing each request to the conference server, the
 * back end, the viewer's realtime settings or the fixed viewer files, and builds the links and
 * secrets the application and the viewer page use to get in. The constructor makes one certificate
 * for all three servers and four random secrets, then installs handle as the origin's handler.
 * Conference posts must pass admitsConferenceRequest, and each successful handshake reply feeds
 * noteApplicationClients, so a client id is admitted only after a handshake that carried the
 * access token. The set of admitted client ids is shared by the connection threads under
 * clientsMutex_.
 */
#include "tools/localplatform/LocalPlatform.h"

#include <array>
#include <cctype>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

namespace marv::tools {
namespace {

using servers::LoopbackRequest;
using servers::LoopbackResponder;
using servers::LoopbackResponse;

// Writes four random_device draws in unpadded hexadecimal, so the length varies but at least four
// digits appear; hex digits pass percentEncode unchanged and stand as they are in query strings.
std::string randomToken() {
    std::random_device random;
    std::ostringstream text;
    text << std::hex;
    for (int i = 0; i < 4; ++i) {
        text << random();
    }
    return text.str();
}

// If text is shorter than prefix, compare sees only text's characters and the result is non-zero,
// so the answer is false without reading past the end.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Every byte except letters, digits and '-', '_', '.', '~' becomes %XX in upper-case hex, e.g. "a
// b/c" gives "a%20b%2Fc". Bytes are read unsigned so isalnum and the shift are defined above 127.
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
// file system. A null file is the realtime SDK's bundle.
struct ViewerFile {
    const char* path;
    const char* file;
    const char* type;
};
// Matched by exact path: "/viewer" (no slash) or "/viewer/viewer.js?x" match no entry and get 404.
constexpr std::array<ViewerFile, 4> kViewerFiles{{
    {"/viewer/", "viewer.html", "text/html; charset=utf-8"},
    {"/viewer/viewer.html", "viewer.html", "text/html; charset=utf-8"},
    {"/viewer/viewer.js", "viewer.js", "text/javascript; charset=utf-8"},
    {"/viewer/ably.js", nullptr, "text/javascript; charset=utf-8"},
}};

servers::LoopbackRealtimeServer::Options realtimeOptions(
    std::shared_ptr<const servers::TestCertificate> certificate,
    const std::vector<std::string>& tokens) {
    servers::LoopbackRealtimeServer::Options options;
    options.tls = true;
    options.certificate = std::move(certificate);
    // Any client identifier: web participants enter presence as their user, the application as
    // its own.
    for (const auto& token : tokens) {
        options.tokens[token] = "*";
    }
    return options;
}

// Whether a Bayeux message's meta object (ext "zorv.meta") holds `token`.
bool carriesToken(const nlohmann::json& message, const std::string& token) {
    const auto ext = message.find("ext");
    if (ext == message.end() || !ext->is_object()) {
        return false;
    }
    const auto meta = ext->find("zorv.meta");
    if (meta == ext->end() || !meta->is_object()) {
        return false;
    }
    const auto value = meta->find("token");
    return value != meta->end() && value->is_string() && value->get<std::string>() == token;
}

}  // namespace

// Members are built in their header order, so certificate_ and all four tokens exist before
// backend_, bayeuxHttps_ and realtime_ are constructed from them.
LocalPlatform::LocalPlatform(Options options)
    : options_(std::move(options)),
      certificate_(servers::TestCertificate::generate()),
      accessToken_(randomToken()),
      applicationRealtimeToken_(randomToken()),
      viewerRealtimeToken_(randomToken()),
      viewerKey_(randomToken()),
      backend_(certificate_),
      bayeuxHttps_(servers::BayeuxServer::Options{options_.hold}, certificate_),
      realtime_(realtimeOptions(certificate_, {applicationRealtimeToken_, viewerRealtimeToken_})) {
    // Replaces the back end's realtime-token reply so the application gets
    // applicationRealtimeToken_, the token that dropApplicationRealtime and
    // applicationRealtimeUpgrades look for.
    backend_.setReply(servers::LoopbackBackendServer::kAblyPath,
                      goodReply(servers::LoopbackBackendServer::kAblyPath));
    bayeuxHttps_.http().setHandler(
        [this](const LoopbackRequest& request, std::shared_ptr<LoopbackResponder> responder) {
            handle(request, std::move(responder));
        });
    // Read once here; hostPort(), origin() and the links all reuse this value.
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

std::string LocalPlatform::viewerUrl(const std::string& meeting, int mode) const {
    // "/t10/demo/screenshare" is encoded as "%2Ft10%2Fdemo%2Fscreenshare". Only mode 15 adds a
    // mode item; any other mode leaves the page at its default. The hex key needs no encoding.
    return origin() + "/viewer/?conference=" + percentEncode(conferenceChannel(meeting)) +
           (mode == 15 ? "&mode=15" : "") + "#key=" + viewerKey_;
}

std::string LocalPlatform::realtimeEndpoint() const {
    return "wss://127.0.0.1:" + std::to_string(realtime_.port());
}

servers::LoopbackResponse LocalPlatform::goodReply(const std::string& path) const {
    if (path == servers::LoopbackBackendServer::kAblyPath) {
        const nlohmann::json reply = {
            {"Token", applicationRealtimeToken_}, {"UserId", "u-17"}, {"TenantId", kTenant}};
        return LoopbackResponse::json(reply.dump());
    }
    return servers::LoopbackBackendServer::goodReply(path);
}

void LocalPlatform::dropApplicationRealtime() {
    realtime_.dropTransports(applicationRealtimeToken_);
}

std::pair<std::size_t, std::size_t> LocalPlatform::applicationRealtimeUpgrades() const {
    // The tokens are hexadecimal: they stand in the query as they are.
    std::pair<std::size_t, std::size_t> counts;
    for (const auto& query : realtime_.upgradeQueries()) {
        // The truncated "ccessToken="/"ccess_token=" match both "accessToken" and "AccessToken"
        // spellings. A query like "accessToken=<token>&resume=x" counts toward both totals.
        if (query.find("ccessToken=" + applicationRealtimeToken_) == std::string::npos &&
            query.find("ccess_token=" + applicationRealtimeToken_) == std::string::npos) {
            continue;
        }
        ++counts.first;
        if (query.find("resume=") != std::string::npos) {
            ++counts.second;
        }
    }
    return counts;
}

std::vector<servers::LoopbackRequest> LocalPlatform::requests() {
    return bayeuxHttps_.http().requests();
}

void LocalPlatform::restartConferenceServer() {
    // Held long-polls are broken before the restart. applicationClients_ is not cleared here, so
    // old ids still pass admission while the restarted server no longer knows them.
    bayeux().breakPolls();
    bayeux().restart();
}

void LocalPlatform::handle(const LoopbackRequest& request,
                           std::shared_ptr<LoopbackResponder> responder) {
    if (request.path == "/stun/tessaline.ashx" && request.method == "POST") {
        if (!admitsConferenceRequest(request)) {
            responder->reply(LoopbackResponse::text("forbidden", 403));
            return;
        }
        // The reply may come later on another thread; the lambda keeps responder alive through its
        // shared_ptr. With no body the connection is closed without a reply.
        bayeux().handle(request.body, [this, responder](std::optional<std::string> body) {
            if (body) {
                // Runs for every admitted batch, viewer-key ones included, so the viewer page's
                // handshake ids enter applicationClients_ as well.
                noteApplicationClients(*body);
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
        // Reported before the check, so refused calls also reach onBackendCall, marked
        // unauthorized.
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
    if (request.method == "GET" && request.path == "/viewer/realtime.json") {
        // What the page needs to join the realtime service: for the viewer page of this run only.
        if (request.header(kViewerKeyHeader) != viewerKey_) {
            responder->reply(LoopbackResponse::text("forbidden", 403));
            return;
        }
        const nlohmann::json config = {
            {"host", "127.0.0.1"}, {"port", realtime_.port()}, {"token", viewerRealtimeToken_}};
        LoopbackResponse response = LoopbackResponse::json(config.dump());
        response.headers.emplace_back("Cache-Control", "no-store");
        responder->reply(std::move(response));
        return;
    }
    if (request.path == "/favicon.ico") {
        responder->reply(LoopbackResponse::text("", 204));
        return;
    }
    // Any other GET under /viewer/ goes to the fixed table; paths not listed there get 404.
    if (request.method == "GET" && startsWith(request.path, "/viewer/")) {
        serveViewerFile(request.path, responder);
        return;
    }
    responder->reply(LoopbackResponse::text("not found", 404));
}

bool LocalPlatform::admitsConferenceRequest(const LoopbackRequest& request) {
    // A matching key admits the whole batch without looking at its messages.
    if (request.header(kViewerKeyHeader) == viewerKey_) {
        return true;
    }
    // Parsed without exceptions: malformed JSON is not an array and is refused, as is an empty
    // array.
    const auto messages = nlohmann::json::parse(request.body, nullptr, false);
    if (!messages.is_array() || messages.empty()) {
        return false;
    }
    std::lock_guard lock(clientsMutex_);
    // One failing message refuses the whole batch. A batch of a handshake followed by a connect
    // with its new id is refused, because that id is only noted once the handshake's reply comes
    // back.
    for (const auto& message : messages) {
        if (!message.is_object()) {
            return false;
        }
        if (message.value("channel", "") == "/meta/handshake") {
            if (!carriesToken(message, accessToken_)) {
                return false;
            }
            continue;
        }
        const auto client = message.find("clientId");
        if (client == message.end() || !client->is_string() ||
            applicationClients_.count(client->get<std::string>()) == 0) {
            return false;
        }
    }
    return true;
}

void LocalPlatform::noteApplicationClients(const std::string& replyBody) {
    const auto replies = nlohmann::json::parse(replyBody, nullptr, false);
    if (!replies.is_array()) {
        return;
    }
    std::lock_guard lock(clientsMutex_);
    for (const auto& reply : replies) {
        if (reply.is_object() && reply.value("channel", "") == "/meta/handshake" &&
            reply.value("successful", false) && reply.contains("clientId") &&
            reply["clientId"].is_string()) {
            // Bounded: a run makes a handful of handshakes, a stuck client thousands at most.
            if (applicationClients_.size() >= 4096) {
                applicationClients_.clear();
            }
            applicationClients_.insert(reply["clientId"].get<std::string>());
        }
    }
}

// The file is read from disk on every request, and a null file name reads the realtime SDK bundle
// path instead. A file that cannot be opened gives 500, and an unlisted path gives 404.
void LocalPlatform::serveViewerFile(const std::string& path,
                                    const std::shared_ptr<LoopbackResponder>& responder) const {
    for (const auto& entry : kViewerFiles) {
        if (path != entry.path) {
            continue;
        }
        std::ifstream in(
            entry.file ? options_.viewerDir + "/" + entry.file : options_.realtimeSdkBundle,
            std::ios::binary);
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
