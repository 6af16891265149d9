#include "sharing/BrindovaScreenShareService.h"

#include <any>
#include <exception>
#include <utility>

#include "backend/AuthService.h"
#include "backend/Environment.h"
#include "platform/MainQueue.h"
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

// The stack refuses to destroy a capture that still runs, and a refused capture would tick on for
// ever once nothing refers to it: stop it first, then destroy it however the stop ends.
void stopAndDestroy(const std::shared_ptr<LocalScreenMedia>& media) {
    media->stop()->then([media](const rtc::Promise::Value&) { media->destroy(); },
                        [media](const std::exception_ptr&) { media->destroy(); });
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
    auto result = rtc::Promise::create();
    auto media = std::make_shared<LocalScreenMedia>(windowId, scaleX, scaleY, isWindow);
    std::shared_ptr<LocalScreenMedia> earlier;
    {
        std::lock_guard lock(mutex_);
        _layoutManager = std::make_shared<rtc::LayoutManager>();
        earlier = std::exchange(_localMedia, media);
    }
    if (earlier) {
        stopAndDestroy(earlier);
    }
    try {
        media->initialize();
    } catch (...) {
        result->reject(std::current_exception());
        return result;
    }
    forward(media->start(), result);
    return result;
}

rtc::PromisePtr BrindovaScreenShareService::stopLocalMedia() {
    auto result = rtc::Promise::create();
    std::shared_ptr<LocalScreenMedia> media;
    {
        std::lock_guard lock(mutex_);
        media = _localMedia;
    }
    if (!media) {
        result->resolve();
        return result;
    }
    std::weak_ptr<BrindovaScreenShareService> weak = weak_from_this();
    media->stop()->then(
        [weak, media, result](const rtc::Promise::Value&) {
            auto self = weak.lock();
            bool hasLayoutManager = false;
            if (self) {
                std::lock_guard lock(self->mutex_);
                hasLayoutManager = self->_layoutManager != nullptr;
            }
            if (!hasLayoutManager) {
                result->resolve();
                return;
            }
            platform::MainQueue::main().post([weak, media, result] {
                if (auto self = weak.lock()) {
                    rtc::LayoutManagerPtr layoutManager;
                    std::shared_ptr<LocalScreenMedia> current;
                    {
                        std::lock_guard lock(self->mutex_);
                        layoutManager = std::exchange(self->_layoutManager, nullptr);
                        // A newer start may have replaced the media meanwhile; that one stays.
                        if (self->_localMedia == media) {
                            current = std::exchange(self->_localMedia, nullptr);
                        }
                    }
                    if (layoutManager) {
                        layoutManager->removeRemoteViews();
                        layoutManager->unsetLocalView();
                    }
                    if (current) {
                        current->destroy();
                    }
                }
                result->resolve();
            });
        },
        [result](const std::exception_ptr& error) { result->reject(error); });
    return result;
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
        ++session_;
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
    std::shared_ptr<LocalScreenMedia> localMedia;
    std::uint64_t session = 0;
    {
        std::lock_guard lock(mutex_);
        localMedia = _localMedia;
        session = session_;
    }
    auto remoteMedia = std::make_shared<RemoteMedia>(false, false, nullptr);
    auto video = std::make_shared<rtc::VideoStream>(localMedia, remoteMedia);
    auto audio = std::make_shared<rtc::AudioStream>(localMedia, remoteMedia);

    std::weak_ptr<BrindovaScreenShareService> weak = weak_from_this();
    auto channel = std::make_shared<rtc::DataChannel>(kDataChannelLabel, true);
    channel->setOnReceive(
        [weak, session](rtc::DataChannel&, const rtc::DataChannelMessage& message) {
            if (auto self = weak.lock(); self && self->isCurrentSession(session)) {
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
    connection->addStateChangeHandler([weak, session](rtc::PeerConnection& changed) {
        if (auto self = weak.lock(); self && self->isCurrentSession(session)) {
            self->onConnectionStateChange(changed);
        }
    });
    return connection;
}

bool BrindovaScreenShareService::isCurrentSession(std::uint64_t session) const {
    std::lock_guard lock(mutex_);
    return session == session_;
}

void BrindovaScreenShareService::onDataChannelReceive(const rtc::DataChannelMessage& message) {
    if (!message.isText()) {
        return;
    }
    raiseMessageReceived(*message.text);
}

void BrindovaScreenShareService::onConnectionStateChange(rtc::PeerConnection& connection) {
    switch (connection.state()) {
        case rtc::ConnectionState::Connected:
            raiseClientConnected();
            break;
        case rtc::ConnectionState::Failing:
        case rtc::ConnectionState::Closing: {
            {
                std::lock_guard lock(mutex_);
                if (connections) {
                    connections->remove(connection.shared_from_this());
                }
            }
            raiseDisconnect();
            break;
        }
        default:
            break;
    }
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
    std::shared_ptr<LocalScreenMedia> media;
    {
        std::lock_guard lock(mutex_);
        media = std::exchange(_localMedia, nullptr);
    }
    if (media) {
        stopAndDestroy(media);
    }
    closeConnections();
    std::lock_guard lock(mutex_);
    _layoutManager.reset();
    // The client is dropped without a disconnect.
    _client.reset();
    conference_.reset();
    // What the closes above report later belongs to the session that ends here.
    ++session_;
    resetSessionValuesLocked();
}

}  // namespace marv::sharing
