/*
 * Runs one screen-sharing session over a publish/subscribe signalling client. connect makes a
 * client from the factory and starts a new session. On each handshake it binds the user record
 * twice, raises onConnect and joins the conference, and the join's outcome settles connect's
 * promise. The conference layer then asks onRemoteClient for one peer connection per remote
 * member, built over the current local media. `_client` and `conference_` are shared across
 * threads under mutex_, and every deferred handler holds the service weakly and does nothing once
 * the service is gone.
 */
#include "sharing/BrindovaScreenShareService.h"

#include <any>
#include <exception>
#include <string_view>
#include <utility>

#include "backend/AuthService.h"
#include "backend/Environment.h"
#include "platform/SystemLog.h"
#include "pubsub/ClientFactory.h"
#include "rtc/AudioStream.h"
#include "rtc/DataStream.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"
#include "rtc/SystemLogProvider.h"
#include "rtc/VideoStream.h"
#include "sharing/AuthData.h"
#include "sharing/BindUser.h"
#include "sharing/LocalScreenMedia.h"
#include "sharing/RemoteMedia.h"
#include "sharing/SharingTexts.h"

namespace marv::sharing {

namespace {

// Wraps a fixed text in the stack's exception type, so rejections made here carry the same kind of
// error as the stack's own.
std::exception_ptr failure(std::string_view text) {
    return std::make_exception_ptr(rtc::Exception(std::string(text)));
}

// Settles `target` as `source` settles.
void forward(const rtc::PromisePtr& source, const rtc::PromisePtr& target) {
    source->then([target](const rtc::Promise::Value& value) { target->resolve(value); },
                 [target](const std::exception_ptr& error) { target->reject(error); });
}

}  // namespace

BrindovaScreenShareService::BrindovaScreenShareService(
    std::shared_ptr<pubsub::ClientFactory> clientFactory)
    : clientFactory_(std::move(clientFactory)),
      _tessalineServerUrl(backend::Environment::tessalineServerUrl()) {
    rtc::Log::setProvider(std::make_shared<rtc::SystemLogProvider>(rtc::LogLevel::Debug));
}

BrindovaScreenShareService::~BrindovaScreenShareService() {
    // The destructor runs this class's teardown, so media, connections and client also go, without
    // a disconnect, when the last owner drops the service.
    cleanup();
}

rtc::PromisePtr BrindovaScreenShareService::startLocalMedia(std::uint32_t windowId, bool isWindow,
                                                            double scaleX, double scaleY) {
    // The holder replaces and stops any earlier media; the promise resolves with the started
    // media.
    return localMedia_->start(windowId, isWindow, scaleX, scaleY);
}

rtc::PromisePtr BrindovaScreenShareService::stopLocalMedia() {
    return localMedia_->stop();
}

rtc::PromisePtr BrindovaScreenShareService::connect() {
    auto result = rtc::Promise::create();
    auto payload = backend::AuthService::currentPayload();
    // Both checks come before anything changes: a missing payload or factory rejects at once and
    // leaves the current client and session untouched.
    if (!payload) {
        result->reject(failure(texts::kNoSessionPayload));
        return result;
    }
    if (!clientFactory_) {
        result->reject(failure(texts::kNoClientFactory));
        return result;
    }
    AuthData auth;
    auth.token = payload->access_token;

    // beginSession runs before the new client is stored, so peer connections made after this point
    // capture the new session's number in makeConnection.
    auto client = clientFactory_->createClient(_tessalineServerUrl);
    beginSession();
    {
        std::lock_guard lock(mutex_);
        // An earlier client is released without a disconnect.
        _client = client;
        conference_.reset();
    }

    // The client that the service owns holds only weak references back, so it cannot keep the
    // service alive.
    std::weak_ptr<BrindovaScreenShareService> weak = weak_from_this();
    auto onHandshake = [weak, result] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Runs again after every automatic reconnect; a result that has settled stays so.
        auto joined = self->bindUserRecord()->thenChain([weak](const rtc::Promise::Value&) {
            auto self = weak.lock();
            if (!self) {
                return rtc::Promise::rejected(failure(texts::kNoClient));
            }
            // onConnect is raised only after both binds have succeeded, and always before the join
            // starts.
            self->raiseConnect();
            return self->joinConference();
        });
        forward(joined, result);
    };
    // A handshake refused for good (error 800-899) would otherwise leave the caller waiting for
    // ever: the refusal rejects the connect with the server's error.
    auto onRefused = [result](std::exception_ptr error) { result->reject(std::move(error)); };
    // connect's promise settles only through these two handlers; nothing here adds a timeout.
    client->connect(auth.metaJson(), std::move(onHandshake), std::move(onRefused));
    return result;
}

rtc::PromisePtr BrindovaScreenShareService::bind() {
    auto result = rtc::Promise::create();
    std::shared_ptr<pubsub::Client> client;
    {
        std::lock_guard lock(mutex_);
        // The client is read under the lock and used outside it, so a callback that re-enters the
        // service does not block on mutex_.
        client = _client;
    }
    auto payload = backend::AuthService::currentPayload();
    if (!client || !payload) {
        // With both missing, the missing client is the one reported.
        result->reject(failure(client ? texts::kNoSessionPayload : texts::kNoClient));
        return result;
    }
    BindUser user;
    user.id = payload->userid;
    user.name = payload->username;
    user.role = payload->role;
    // The record carries the payload's user id, name and role; result settles from the client's
    // reply.
    client->bind(
        std::string(texts::kUserRecordKey), user.toJson(), [result] { result->resolve(); },
        [result](std::exception_ptr error) { result->reject(std::move(error)); });
    return result;
}

rtc::PromisePtr BrindovaScreenShareService::joinConference() {
    auto result = rtc::Promise::create();
    auto payload = backend::AuthService::currentPayload();
    // The session identifier holds two slashes of its own; the channel puts one in front.
    const std::string channel = "/" + sessionId();
    std::shared_ptr<pubsub::Client> client;
    {
        std::lock_guard lock(mutex_);
        client = _client;
    }
    if (!client || !payload) {
        result->reject(failure(client ? texts::kNoSessionPayload : texts::kNoClient));
        return result;
    }
    AuthData auth;
    auth.token = payload->access_token;

    // The conference is made outside the lock; the check below then decides under the lock whether
    // it may be kept.
    auto conference = clientFactory_->createConference(client);
    {
        std::lock_guard lock(mutex_);
        if (_client != client) {
            // A newer connect replaced the client meanwhile; this join belongs to nobody.
            result->reject(failure(texts::kNoClient));
            return result;
        }
        conference_ = conference;
    }
    std::weak_ptr<BrindovaScreenShareService> weak = weak_from_this();
    // Success resolves; failure rejects and logs the error's description, or a fixed text when it
    // is empty; the third handler answers each member's request for a peer connection, with null
    // once the service is gone.
    conference->join(
        channel, auth.metaJson(), [result] { result->resolve(); },
        [result](std::exception_ptr error) {
            result->reject(error);
            std::string description = rtc::Exception::describe(error);
            platform::SystemLog::get()->write(
                platform::SystemLogPriority::Error,
                description.empty() ? std::string(texts::kNoDescription) : description);
        },
        [weak](const pubsub::Member& member) -> rtc::PeerConnectionPtr {
            auto self = weak.lock();
            return self ? self->onRemoteClient(member) : nullptr;
        });
    return result;
}

rtc::PromisePtr BrindovaScreenShareService::bindUserRecord() {
    std::weak_ptr<BrindovaScreenShareService> weak = weak_from_this();
    auto result = rtc::Promise::create();
    // The second bind starts only after the first resolves; if the service is gone by then, result
    // rejects with kNoClient.
    forward(bind()->thenChain([weak](const rtc::Promise::Value&) {
        auto self = weak.lock();
        return self ? self->bind() : rtc::Promise::rejected(failure(texts::kNoClient));
    }),
            result);
    return result;
}

rtc::PeerConnectionPtr BrindovaScreenShareService::onRemoteClient(const pubsub::Member& member) {
    return makeConnection(member.instanceId);
}

rtc::PeerConnectionPtr BrindovaScreenShareService::createConnection() {
    // Same path as onRemoteClient, with a fixed peer label because no member is known here.
    return makeConnection("a remote member");
}

rtc::PeerConnectionPtr BrindovaScreenShareService::makeConnection(std::string_view peer) {
    // Checked first, so a refused request builds no streams and registers nothing.
    if (!hasRoomForConnection(peer)) {
        return nullptr;
    }
    auto localMedia = localMedia_->media();
    // Read once and captured by both the data channel and the state handler, so every event of
    // this connection is tied to the session it was made in.
    const std::uint64_t session = currentSession();
    auto remoteMedia = std::make_shared<RemoteMedia>(false, false, nullptr);
    auto video = std::make_shared<rtc::VideoStream>(localMedia, remoteMedia);
    auto audio = std::make_shared<rtc::AudioStream>(localMedia, remoteMedia);
    std::weak_ptr<BrindovaScreenShareService> weak = weak_from_this();
    auto data = std::make_shared<rtc::DataStream>(makeDataChannel(weak, session));

    // The three streams share one local and one remote media.
    auto connection = rtc::PeerConnection::create({audio, video, data});
    addConnection(connection);
    connection->setIceServers(iceServers());
    // After cleanup's endSession, isCurrentSession rejects the captured number, so late state
    // changes of this connection are dropped.
    connection->addStateChangeHandler([weak, session](rtc::PeerConnection& changed) {
        if (auto self = weak.lock(); self && self->isCurrentSession(session)) {
            self->onConnectionStateChange(changed);
        }
    });
    return connection;
}

void BrindovaScreenShareService::onConnectionStateChange(rtc::PeerConnection& connection) {
    reportConnectionState(connection);
}

void BrindovaScreenShareService::closeConnections() {
    // Outside any lock: closing raises Closing, whose handler runs onDisconnect, which may
    // re-enter this service.
    for (const auto& connection : takeConnections()) {
        connection->close();
    }
}

rtc::PromisePtr BrindovaScreenShareService::disconnect() {
    auto result = rtc::Promise::create();
    // Peer connections close before the signalling is left.
    closeConnections();
    std::shared_ptr<pubsub::Client> client;
    {
        std::lock_guard lock(mutex_);
        client = _client;
    }
    // Without a client there is nothing to leave, so the promise resolves at once.
    if (!client) {
        result->resolve();
        return result;
    }
    // result settles only when the client reports back; `_client` is kept, and a later connect
    // replaces it.
    client->disconnect([result] { result->resolve(); });
    return result;
}

void BrindovaScreenShareService::cleanup() {
    // Order: the media first, then the peer connections, then the client and conference under the
    // lock.
    localMedia_->release();
    closeConnections();
    {
        std::lock_guard lock(mutex_);
        // The client is dropped without a disconnect.
        _client.reset();
        conference_.reset();
    }
    // What the closes above report later belongs to the session that ends here.
    endSession();
}

}  // namespace marv::sharing
