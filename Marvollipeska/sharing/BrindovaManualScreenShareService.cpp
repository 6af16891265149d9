#include "sharing/BrindovaManualScreenShareService.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "backend/AuthService.h"
#include "platform/MainQueue.h"
#include "rtc/Candidate.h"
#include "rtc/Exception.h"
#include "rtc/SessionDescription.h"
#include "rtc/VideoStream.h"
#include "sharing/AblyClient.h"
#include "sharing/BindUser.h"
#include "sharing/LocalScreenMedia.h"
#include "sharing/RemoteMedia.h"

namespace marv::sharing {

namespace {

// A fresh signalling client identifier: a random UUID in its standard text form, upper case.
std::string newClientId() {
    std::string hex = rtc::newTieBreaker();
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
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

// A failed negotiation step ends its chain without a report; the connection is heard of again
// only through its state changes.
void ignoreFailure(const std::exception_ptr&) {}

}  // namespace

BrindovaManualScreenShareService::BrindovaManualScreenShareService()
    : channels(std::make_shared<rtc::DataChannelCollection>()) {}

BrindovaManualScreenShareService::~BrindovaManualScreenShareService() {
    cleanup();
}

rtc::PromisePtr BrindovaManualScreenShareService::startLocalMedia(std::uint32_t windowId,
                                                                  bool isWindow, double scaleX,
                                                                  double scaleY) {
    auto result = rtc::Promise::create();
    auto media = std::make_shared<LocalScreenMedia>(windowId, scaleX, scaleY, isWindow);
    std::shared_ptr<LocalScreenMedia> earlier;
    {
        std::lock_guard lock(mutex_);
        _layoutManager = std::make_shared<rtc::LayoutManager>();
        earlier = std::exchange(_localMedia, media);
    }
    // A replaced capture would otherwise keep its timer running for ever.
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

rtc::PromisePtr BrindovaManualScreenShareService::stopLocalMedia() {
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
    std::weak_ptr<BrindovaManualScreenShareService> weak = weak_from_this();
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

void BrindovaManualScreenShareService::connected() {
    auto payload = backend::AuthService::currentPayload();
    if (!payload) {
        return;
    }
    BindUser user;
    user.id = payload->userid;
    user.name = payload->username;
    user.role = payload->role;
    std::shared_ptr<AblyClient> client;
    std::string channel;
    {
        std::lock_guard lock(mutex_);
        user.mhistory = clientId_.value_or(std::string());
        client = _client;
    }
    channel = sessionId();
    if (client) {
        client->subscribe(channel, user.id, user);
    }
    raiseConnect();
}

// The connection's own retries are the only recovery; the session driver keeps waiting.
void BrindovaManualScreenShareService::failed() {}

void BrindovaManualScreenShareService::userExistsCallbackWithUser(const AblyJoin&) {}

void BrindovaManualScreenShareService::receiveCallbackWithMessage(const AblyMessage& message) {
    if (!message.Data) {
        return;
    }
    const PeerMessage& data = *message.Data;
    if (data.tag == kScreenTag) {
        // Remote control over the realtime channel needs no address.
        if (data.data) {
            raiseMessageReceived(*data.data);
        }
        return;
    }
    if (data.toClientId != clientId()) {
        return;
    }
    if (data.tag == kAnswerTag) {
        auto connection = findConnection(data);
        if (!connection || !data.data) {
            return;
        }
        if (auto description = rtc::SessionDescription::fromJson(*data.data)) {
            connection->setRemoteDescription(*description);
        }
    } else if (data.tag == kOfferTag) {
        handleOffer(message);
    } else if (data.tag == kCandidateTag) {
        if (!data.data) {
            return;
        }
        auto candidate = rtc::Candidate::fromJson(*data.data);
        auto connection = findConnection(data);
        if (!candidate || !connection) {
            return;
        }
        connection->addIceCandidate(*candidate);
    }
}

void BrindovaManualScreenShareService::handleOffer(const AblyMessage& message) {
    const PeerMessage& data = *message.Data;
    // The answer goes to the offer's sender, and there is no answer without an offer.
    if (!data.clientId || !data.data) {
        return;
    }
    auto remoteOffer = rtc::SessionDescription::fromJson(*data.data);
    if (!remoteOffer) {
        return;
    }
    if (auto existing = findConnection(data)) {
        // Crossing offers: both sides keep the exchange whose offer carries the smaller
        // tie-breaker. Plain byte comparison, as every peer compares them.
        const std::string own = existing->tieBreaker();
        const auto& remote = remoteOffer->tieBreaker();
        if (own.empty() || !remote || own <= *remote) {
            return;
        }
        existing->close();
    }
    auto payload = backend::AuthService::currentPayload();
    if (!payload) {
        return;
    }
    auto connection =
        createAnswerConnection(message, clientId().value_or(std::string()), payload->role);
    std::lock_guard lock(mutex_);
    sessionPeerOfferConnections.push_back(PeerOfferConnection{data.clientId, connection});
}

void BrindovaManualScreenShareService::userJoinCallbackWithUser(const AblyJoin& join) {
    auto payload = backend::AuthService::currentPayload();
    if (!payload || !join.User) {
        return;
    }
    // Another session of the same user gets no offer.
    if (join.User->id == payload->userid) {
        return;
    }
    auto connection =
        createOfferConnection(*join.User, clientId().value_or(std::string()), payload->role);
    std::lock_guard lock(mutex_);
    sessionPeerOfferConnections.push_back(PeerOfferConnection{join.User->mhistory, connection});
}

void BrindovaManualScreenShareService::userLeaveCallbackWithUser(const AblyLeave&) {
    // Whoever left, the session ends: every connection and the realtime connection close.
    closeConnections();
    disconnect();
}

rtc::PromisePtr BrindovaManualScreenShareService::connect() {
    auto result = rtc::Promise::create();
    auto payload = backend::AuthService::currentPayload();
    if (!payload) {
        result->reject(std::make_exception_ptr(rtc::Exception(kNoSessionPayload)));
        return result;
    }
    auto client = std::make_shared<AblyClient>(payload->access_token, kPresenceSuffix);
    client->setDelegate(weak_from_this());
    {
        std::lock_guard lock(mutex_);
        channels = std::make_shared<rtc::DataChannelCollection>();
        clientId_ = newClientId();
        connections = std::make_shared<rtc::ConnectionCollection>();
        // A previous wrapper is dropped without being closed.
        _client = client;
    }
    client->connect(payload->meetingId);
    result->resolve();
    return result;
}

rtc::PeerConnectionPtr BrindovaManualScreenShareService::makeConnection(
    const std::string& clientId) {
    std::shared_ptr<LocalScreenMedia> localMedia;
    {
        std::lock_guard lock(mutex_);
        localMedia = _localMedia;
    }
    auto remoteMedia = std::make_shared<RemoteMedia>(false, false, nullptr);
    auto video = std::make_shared<rtc::VideoStream>(localMedia, remoteMedia);
    auto connection = rtc::PeerConnection::create({video, createDataStream()});
    {
        std::lock_guard lock(mutex_);
        if (connections) {
            connections->add(connection);
        }
    }
    connection->setIceServers(iceServers());
    connection->setExternalId(clientId);
    return connection;
}

rtc::PeerConnectionPtr BrindovaManualScreenShareService::createOfferConnection(
    const BindUser& user, const std::string& clientId, const std::string& role) {
    auto connection = makeConnection(clientId);
    std::weak_ptr<BrindovaManualScreenShareService> weak = weak_from_this();
    const std::string to = user.mhistory;
    connection->addLocalCandidateHandler(
        [weak, clientId, to, role](rtc::PeerConnection&, const rtc::Candidate& candidate) {
            if (auto self = weak.lock()) {
                self->send(kCandidateTag, clientId, candidate.toJson(), to, role);
            }
        });
    std::weak_ptr<rtc::PeerConnection> weakConnection = connection;
    connection->createOffer()
        ->thenChain([weakConnection](const rtc::Promise::Value& offer) {
            auto connection = weakConnection.lock();
            if (!connection) {
                return rtc::Promise::rejected(
                    std::make_exception_ptr(rtc::Exception("Connection is gone.")));
            }
            auto description = std::any_cast<rtc::SessionDescription>(offer);
            return connection->setLocalDescription(description)
                ->thenChain([description](const rtc::Promise::Value&) {
                    return rtc::Promise::resolved(description);
                });
        })
        ->then(
            [weak, clientId, to, role](const rtc::Promise::Value& offer) {
                if (auto self = weak.lock()) {
                    self->send(kOfferTag, clientId,
                               std::any_cast<rtc::SessionDescription>(offer).toJson(), to, role);
                }
            },
            ignoreFailure);
    connection->addStateChangeHandler([weak](rtc::PeerConnection& changed) {
        if (auto self = weak.lock()) {
            self->onConnectionStateChange(changed);
        }
    });
    return connection;
}

rtc::PeerConnectionPtr BrindovaManualScreenShareService::createAnswerConnection(
    const AblyMessage& message, const std::string& clientId, const std::string& role) {
    const PeerMessage& data = message.Data.value_or(PeerMessage{});
    auto remoteOffer = rtc::SessionDescription::fromJson(data.data.value_or(std::string()))
                           .value_or(rtc::SessionDescription{});
    auto connection = makeConnection(clientId);
    std::weak_ptr<BrindovaManualScreenShareService> weak = weak_from_this();
    const std::string to = data.clientId.value_or(std::string());
    connection->addLocalCandidateHandler(
        [weak, clientId, to, role](rtc::PeerConnection&, const rtc::Candidate& candidate) {
            if (auto self = weak.lock()) {
                self->send(kCandidateTag, clientId, candidate.toJson(), to, role);
            }
        });
    std::weak_ptr<rtc::PeerConnection> weakConnection = connection;
    auto gone = [] {
        return rtc::Promise::rejected(
            std::make_exception_ptr(rtc::Exception("Connection is gone.")));
    };
    connection->setRemoteDescription(remoteOffer)
        ->thenChain([weakConnection, gone](const rtc::Promise::Value&) {
            auto connection = weakConnection.lock();
            return connection ? connection->createAnswer() : gone();
        })
        ->thenChain([weakConnection, gone](const rtc::Promise::Value& answer) {
            auto connection = weakConnection.lock();
            if (!connection) {
                return gone();
            }
            auto description = std::any_cast<rtc::SessionDescription>(answer);
            return connection->setLocalDescription(description)
                ->thenChain([description](const rtc::Promise::Value&) {
                    return rtc::Promise::resolved(description);
                });
        })
        ->then(
            [weak, clientId, to, role](const rtc::Promise::Value& answer) {
                if (auto self = weak.lock()) {
                    self->send(kAnswerTag, clientId,
                               std::any_cast<rtc::SessionDescription>(answer).toJson(), to, role);
                }
            },
            ignoreFailure);
    connection->addStateChangeHandler([weak](rtc::PeerConnection& changed) {
        if (auto self = weak.lock()) {
            self->onConnectionStateChange(changed);
        }
    });
    return connection;
}

std::shared_ptr<rtc::DataStream> BrindovaManualScreenShareService::createDataStream() {
    std::weak_ptr<BrindovaManualScreenShareService> weak = weak_from_this();
    auto channel = std::make_shared<rtc::DataChannel>(kDataChannelLabel, true);
    channel->setOnReceive([weak](rtc::DataChannel&, const rtc::DataChannelMessage& message) {
        if (auto self = weak.lock()) {
            self->onDataChannelReceive(message);
        }
    });
    channel->setOnStateChange([weak](rtc::DataChannel& changed) {
        if (auto self = weak.lock()) {
            self->onDataChannelStateChange(changed);
        }
    });
    return std::make_shared<rtc::DataStream>(channel);
}

void BrindovaManualScreenShareService::onDataChannelReceive(
    const rtc::DataChannelMessage& message) {
    if (message.isText()) {
        raiseMessageReceived(*message.text);
    }
}

void BrindovaManualScreenShareService::onDataChannelStateChange(rtc::DataChannel& channel) {
    const auto state = channel.state();
    std::lock_guard lock(mutex_);
    if (state == rtc::DataChannelState::Connected) {
        channels->add(channel.shared_from_this());
    } else if (state == rtc::DataChannelState::Closing || state == rtc::DataChannelState::Failed) {
        channels->remove(channel.shared_from_this());
    }
}

void BrindovaManualScreenShareService::onConnectionStateChange(rtc::PeerConnection& connection) {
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

rtc::PeerConnectionPtr BrindovaManualScreenShareService::findConnection(
    const PeerMessage& message) const {
    std::lock_guard lock(mutex_);
    for (auto it = sessionPeerOfferConnections.rbegin(); it != sessionPeerOfferConnections.rend();
         ++it) {
        if (it->ClientId == message.clientId) {
            return it->Connection;
        }
    }
    return nullptr;
}

void BrindovaManualScreenShareService::closeConnections() {
    std::vector<rtc::PeerConnectionPtr> open;
    {
        std::lock_guard lock(mutex_);
        if (connections) {
            open = connections->values();
        }
        sessionPeerOfferConnections.clear();
    }
    // Outside the lock: closing raises Closing, whose handler takes the lock and runs
    // onDisconnect, which may re-enter this service.
    for (const auto& connection : open) {
        connection->close();
    }
}

rtc::PromisePtr BrindovaManualScreenShareService::disconnect() {
    auto result = rtc::Promise::create();
    closeConnections();
    std::shared_ptr<AblyClient> client;
    {
        std::lock_guard lock(mutex_);
        channels = std::make_shared<rtc::DataChannelCollection>();
        client = _client;
    }
    if (client) {
        client->close();
    }
    result->resolve();
    return result;
}

void BrindovaManualScreenShareService::cleanup() {
    std::shared_ptr<LocalScreenMedia> media;
    {
        std::lock_guard lock(mutex_);
        media = std::exchange(_localMedia, nullptr);
    }
    if (media) {
        stopAndDestroy(media);
    }
    std::lock_guard lock(mutex_);
    channels = std::make_shared<rtc::DataChannelCollection>();
    _layoutManager.reset();
    // Dropped without closing: closing the connections is the work of disconnect.
    _client.reset();
    sessionPeerOfferConnections.clear();
    resetSessionValuesLocked();
}

void BrindovaManualScreenShareService::send(const char* tag, const std::string& clientId,
                                            std::string data, const std::string& toClientId,
                                            const std::string& role) {
    std::shared_ptr<AblyClient> client;
    {
        std::lock_guard lock(mutex_);
        client = _client;
    }
    if (!client) {
        return;
    }
    PeerMessage message;
    message.tag = tag;
    message.clientId = clientId;
    message.data = std::move(data);
    message.toClientId = toClientId;
    message.role = role;
    client->publish(message, sessionId());
}

std::optional<std::string> BrindovaManualScreenShareService::clientId() const {
    std::lock_guard lock(mutex_);
    return clientId_;
}

std::shared_ptr<AblyClient> BrindovaManualScreenShareService::client() const {
    std::lock_guard lock(mutex_);
    return _client;
}

std::vector<rtc::PeerConnectionPtr> BrindovaManualScreenShareService::connectionsSnapshot() const {
    std::lock_guard lock(mutex_);
    return connections ? connections->values() : std::vector<rtc::PeerConnectionPtr>{};
}

std::vector<rtc::DataChannelPtr> BrindovaManualScreenShareService::channelsSnapshot() const {
    std::lock_guard lock(mutex_);
    return channels->values();
}

std::vector<BrindovaManualScreenShareService::PeerOfferConnection>
BrindovaManualScreenShareService::peerOfferConnections() const {
    std::lock_guard lock(mutex_);
    return sessionPeerOfferConnections;
}

}  // namespace marv::sharing
