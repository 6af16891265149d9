#include "sharing/ScreenShareServiceBase.h"

#include <any>

#include "backend/Environment.h"
#include "sharing/ScreenShareMessage.h"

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

void ScreenShareServiceBase::reportConnectionState(
    rtc::PeerConnection& connection,
    const std::shared_ptr<rtc::ConnectionCollection>& connections) {
    switch (connection.state()) {
        case rtc::ConnectionState::Connected:
            raiseClientConnected();
            break;
        case rtc::ConnectionState::Failing:
        case rtc::ConnectionState::Closing:
            if (connections) {
                connections->remove(connection.shared_from_this());
            }
            raiseDisconnect();
            break;
        default:
            break;
    }
}

void ScreenShareServiceBase::resetSessionValuesLocked() {
    isNetworkFailure_ = false;
    sessionId_.clear();
    username_.clear();
    onMessageReceived_.reset();
    onDisconnect_.reset();
}

}  // namespace marv::sharing
