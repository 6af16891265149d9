#include "sharing/ScreenShareServiceBase.h"

#include <any>

#include "backend/Environment.h"
#include "rtc/Log.h"
#include "sharing/ScreenShareMessage.h"
#include "sharing/SharingTexts.h"

namespace marv::sharing {

rtc::EventCallbackPtr ScreenShareServiceBase::onMessageReceived() const {
    std::lock_guard lock(mutex_);
    return onMessageReceived_;
}

void ScreenShareServiceBase::setOnMessageReceived(rtc::EventCallbackPtr callback) {
    std::lock_guard lock(mutex_);
    onMessageReceived_ = std::move(callback);
}

rtc::EventCallbackPtr ScreenShareServiceBase::onDisconnect() const {
    std::lock_guard lock(mutex_);
    return onDisconnect_;
}

void ScreenShareServiceBase::setOnDisconnect(rtc::EventCallbackPtr callback) {
    std::lock_guard lock(mutex_);
    onDisconnect_ = std::move(callback);
}

rtc::EventCallbackPtr ScreenShareServiceBase::onClientConnected() const {
    std::lock_guard lock(mutex_);
    return onClientConnected_;
}

void ScreenShareServiceBase::setOnClientConnected(rtc::EventCallbackPtr callback) {
    std::lock_guard lock(mutex_);
    onClientConnected_ = std::move(callback);
}

rtc::EventCallbackPtr ScreenShareServiceBase::onConnect() const {
    std::lock_guard lock(mutex_);
    return onConnect_;
}

void ScreenShareServiceBase::setOnConnect(rtc::EventCallbackPtr callback) {
    std::lock_guard lock(mutex_);
    onConnect_ = std::move(callback);
}

bool ScreenShareServiceBase::isNetworkFailure() const {
    std::lock_guard lock(mutex_);
    return isNetworkFailure_;
}

void ScreenShareServiceBase::setIsNetworkFailure(bool value) {
    std::lock_guard lock(mutex_);
    isNetworkFailure_ = value;
}

bool ScreenShareServiceBase::hasControl() const {
    std::lock_guard lock(mutex_);
    return hasControl_;
}

void ScreenShareServiceBase::setHasControl(bool value) {
    std::lock_guard lock(mutex_);
    hasControl_ = value;
}

std::string ScreenShareServiceBase::sessionId() const {
    std::lock_guard lock(mutex_);
    return sessionId_;
}

void ScreenShareServiceBase::setSessionId(std::string value) {
    std::lock_guard lock(mutex_);
    sessionId_ = std::move(value);
}

std::string ScreenShareServiceBase::username() const {
    std::lock_guard lock(mutex_);
    return username_;
}

void ScreenShareServiceBase::setUsername(std::string value) {
    std::lock_guard lock(mutex_);
    username_ = std::move(value);
}

void ScreenShareServiceBase::initIceServers() {
    const std::string turnHost = backend::Environment::turnHost();
    auto [turnUsername, turnPassword] = backend::Environment::turnCredentials();
    std::vector<rtc::IceServer> servers{
        rtc::IceServer("stun:" + turnHost + ":3478"),
        rtc::IceServer("turn:" + turnHost + ":443", std::move(turnUsername),
                       std::move(turnPassword)),
    };
    std::lock_guard lock(mutex_);
    _iceServers = std::move(servers);
}

std::vector<rtc::IceServer> ScreenShareServiceBase::iceServers() const {
    std::lock_guard lock(mutex_);
    return _iceServers;
}

std::vector<rtc::PeerConnectionPtr> ScreenShareServiceBase::connectionsSnapshot() const {
    std::lock_guard lock(mutex_);
    return connections ? connections->values() : std::vector<rtc::PeerConnectionPtr>{};
}

void ScreenShareServiceBase::onDataChannelReceive(const rtc::DataChannelMessage& message) {
    if (message.isText()) {
        raiseMessageReceived(*message.text);
    }
}

std::uint64_t ScreenShareServiceBase::beginSession() {
    std::lock_guard lock(mutex_);
    connections = std::make_shared<rtc::ConnectionCollection>();
    hasControl_ = true;
    return ++session_;
}

void ScreenShareServiceBase::endSession() {
    std::lock_guard lock(mutex_);
    ++session_;
    isNetworkFailure_ = false;
    sessionId_.clear();
    username_.clear();
    onMessageReceived_.reset();
    onDisconnect_.reset();
}

std::uint64_t ScreenShareServiceBase::currentSession() const {
    std::lock_guard lock(mutex_);
    return session_;
}

bool ScreenShareServiceBase::isCurrentSession(std::uint64_t session) const {
    return session == currentSession();
}

bool ScreenShareServiceBase::hasRoomForConnection(std::string_view peer) const {
    std::size_t open = 0;
    {
        std::lock_guard lock(mutex_);
        open = connections ? connections->count() : 0;
    }
    if (open < maxConnections) {
        return true;
    }
    rtc::Log::warn(
        texts::kLogTag,
        rtc::Log::format(texts::kConnectionLimit, {rtc::Log::excerpt(peer), std::to_string(open)}));
    return false;
}

void ScreenShareServiceBase::addConnection(const rtc::PeerConnectionPtr& connection) {
    std::lock_guard lock(mutex_);
    if (connections) {
        connections->add(connection);
    }
}

void ScreenShareServiceBase::dropConnection(rtc::PeerConnection& connection) {
    std::shared_ptr<rtc::ConnectionCollection> live;
    {
        std::lock_guard lock(mutex_);
        live = connections;
    }
    if (live) {
        live->remove(connection.shared_from_this());
    }
}

std::vector<rtc::PeerConnectionPtr> ScreenShareServiceBase::takeConnections() {
    std::lock_guard lock(mutex_);
    auto open = connections ? connections->values() : std::vector<rtc::PeerConnectionPtr>{};
    connections = std::make_shared<rtc::ConnectionCollection>();
    return open;
}

rtc::DataChannelPtr ScreenShareServiceBase::makeDataChannel(
    const std::weak_ptr<ScreenShareServiceBase>& service, std::uint64_t session) {
    auto channel = std::make_shared<rtc::DataChannel>(std::string(texts::kDataChannelLabel), true);
    channel->setOnReceive(
        [service, session](rtc::DataChannel&, const rtc::DataChannelMessage& message) {
            if (auto self = service.lock(); self && self->isCurrentSession(session)) {
                self->onDataChannelReceive(message);
            }
        });
    return channel;
}

void ScreenShareServiceBase::raiseMessageReceived(const std::string& text) {
    rtc::EventCallbackPtr callback = onMessageReceived();
    if (!callback) {
        return;
    }
    callback->invoke(std::any(std::string()), std::any(ScreenShareMessage::fromJson(text)));
}

void ScreenShareServiceBase::raiseDisconnect() {
    if (auto callback = onDisconnect()) {
        callback->invoke();
    }
}

void ScreenShareServiceBase::raiseClientConnected() {
    if (auto callback = onClientConnected()) {
        callback->invoke();
    }
}

void ScreenShareServiceBase::raiseConnect() {
    if (auto callback = onConnect()) {
        callback->invoke();
    }
}

void ScreenShareServiceBase::reportConnectionState(rtc::PeerConnection& connection) {
    switch (connection.state()) {
        case rtc::ConnectionState::Connected:
            raiseClientConnected();
            break;
        case rtc::ConnectionState::Failing:
        case rtc::ConnectionState::Closing:
            dropConnection(connection);
            raiseDisconnect();
            break;
        default:
            break;
    }
}

}  // namespace marv::sharing
