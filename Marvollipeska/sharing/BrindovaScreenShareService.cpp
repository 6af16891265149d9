#include "sharing/BrindovaScreenShareService.h"

#include <any>
#include <exception>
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

namespace marv::sharing {

namespace {

std::exception_ptr failure(const char* text) {
    return std::make_exception_ptr(rtc::Exception(text));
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
    cleanup();
}

rtc::PromisePtr BrindovaScreenShareService::startLocalMedia(std::uint32_t windowId, bool isWindow,
                                                            double scaleX, double scaleY) {
    return localMedia_->start(windowId, isWindow, scaleX, scaleY);
}

rtc::PromisePtr BrindovaScreenShareService::stopLocalMedia() {
    return localMedia_->stop();
}

rtc::PromisePtr BrindovaScreenShareService::connect() {
    auto result = rtc::Promise::create();
    auto payload = backend::AuthService::currentPayload();
    if (!payload) {
        result->reject(failure(kNoSessionPayload));
        return result;
    }
    if (!clientFactory_) {
        result->reject(failure(kNoClientFactory));
        return result;
    }
    AuthData auth;
    auth.token = payload->access_token;

    auto client = clientFactory_->createClient(_tessalineServerUrl);
    {
        std::lock_guard lock(mutex_);
        connections = std::make_shared<rtc::ConnectionCollection>();
        // An earlier client is released without a disconnect.
        _client = client;
        conference_.reset();
    }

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
                return rtc::Promise::rejected(failure(kNoClient));
            }
            self->raiseConnect();
            return self->joinConference();
        });
        forward(joined, result);
    };
    // A handshake refused for good (error 800-899) would otherwise leave the caller waiting for
    // ever: the refusal rejects the connect with the server's error.
    auto onRefused = [result](std::exception_ptr error) { result->reject(std::move(error)); };
    client->connect(auth.metaJson(), std::move(onHandshake), std::move(onRefused));
    return result;
}

rtc::PromisePtr BrindovaScreenShareService::bind() {
    auto result = rtc::Promise::create();
    std::shared_ptr<pubsub::Client> client;
    {
        std::lock_guard lock(mutex_);
        client = _client;
    }
    auto payload = backend::AuthService::currentPayload();
    if (!client || !payload) {
        result->reject(failure(client ? kNoSessionPayload : kNoClient));
        return result;
    }
    BindUser user;
    user.id = payload->userid;
    user.name = payload->username;
    user.role = payload->role;
    client->bind(
        kUserRecordKey, user.toJson(), [result] { result->resolve(); },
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
        result->reject(failure(client ? kNoSessionPayload : kNoClient));
        return result;
    }
    AuthData auth;
    auth.token = payload->access_token;

    auto conference = clientFactory_->createConference(client);
    {
        std::lock_guard lock(mutex_);
        if (_client != client) {
            // A newer connect replaced the client meanwhile; this join belongs to nobody.
            result->reject(failure(kNoClient));
            return result;
        }
        conference_ = conference;
    }
    std::weak_ptr<BrindovaScreenShareService> weak = weak_from_this();
    conference->join(
        channel, auth.metaJson(), [result] { result->resolve(); },
        [result](std::exception_ptr error) {
            result->reject(error);
            std::string description = rtc::Exception::describe(error);
            platform::SystemLog::get()->write(platform::SystemLogPriority::Error,
                                              description.empty() ? kNoDescription : description);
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
    forward(bind()->thenChain([weak](const rtc::Promise::Value&) {
        auto self = weak.lock();
        return self ? self->bind() : rtc::Promise::rejected(failure(kNoClient));
    }),
            result);
    return result;
}

rtc::PeerConnectionPtr BrindovaScreenShareService::onRemoteClient(const pubsub::Member&) {
    auto connection = createConnection();
    std::lock_guard lock(mutex_);
    if (connections) {
        connections->add(connection);
    }
    return connection;
}

rtc::PeerConnectionPtr BrindovaScreenShareService::createConnection() {
    auto localMedia = localMedia_->media();
    auto remoteMedia = std::make_shared<RemoteMedia>(false, false, nullptr);
    auto video = std::make_shared<rtc::VideoStream>(localMedia, remoteMedia);
    auto audio = std::make_shared<rtc::AudioStream>(localMedia, remoteMedia);

    std::weak_ptr<BrindovaScreenShareService> weak = weak_from_this();
    auto channel = std::make_shared<rtc::DataChannel>(kDataChannelLabel, true);
    channel->setOnReceive([weak](rtc::DataChannel&, const rtc::DataChannelMessage& message) {
        if (auto self = weak.lock()) {
            self->onDataChannelReceive(message);
        }
    });
    auto data = std::make_shared<rtc::DataStream>(channel);

    auto connection = rtc::PeerConnection::create({audio, video, data});
    {
        std::lock_guard lock(mutex_);
        if (connections) {
            connections->add(connection);
        }
    }
    connection->setIceServers(iceServers());
    connection->addStateChangeHandler([weak](rtc::PeerConnection& changed) {
        if (auto self = weak.lock()) {
            self->onConnectionStateChange(changed);
        }
    });
    return connection;
}

void BrindovaScreenShareService::onDataChannelReceive(const rtc::DataChannelMessage& message) {
    if (!message.isText()) {
        return;
    }
    raiseMessageReceived(*message.text);
}

void BrindovaScreenShareService::onConnectionStateChange(rtc::PeerConnection& connection) {
    std::shared_ptr<rtc::ConnectionCollection> live;
    {
        std::lock_guard lock(mutex_);
        live = connections;
    }
    reportConnectionState(connection, live);
}

void BrindovaScreenShareService::closeConnections() {
    std::vector<rtc::PeerConnectionPtr> open;
    {
        std::lock_guard lock(mutex_);
        if (connections) {
            open = connections->values();
        }
        connections = std::make_shared<rtc::ConnectionCollection>();
    }
    // Outside the lock: closing raises Closing, whose handler takes the lock and runs
    // onDisconnect, which may re-enter this service.
    for (const auto& connection : open) {
        connection->close();
    }
}

std::vector<rtc::PeerConnectionPtr> BrindovaScreenShareService::connectionsSnapshot() const {
    std::lock_guard lock(mutex_);
    return connections ? connections->values() : std::vector<rtc::PeerConnectionPtr>{};
}

rtc::PromisePtr BrindovaScreenShareService::disconnect() {
    auto result = rtc::Promise::create();
    closeConnections();
    std::shared_ptr<pubsub::Client> client;
    {
        std::lock_guard lock(mutex_);
        client = _client;
    }
    if (!client) {
        result->resolve();
        return result;
    }
    client->disconnect([result] { result->resolve(); });
    return result;
}

void BrindovaScreenShareService::cleanup() {
    localMedia_->release();
    closeConnections();
    std::lock_guard lock(mutex_);
    // The client is dropped without a disconnect.
    _client.reset();
    conference_.reset();
    resetSessionValuesLocked();
}

}  // namespace marv::sharing
