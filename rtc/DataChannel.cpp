/*
 * Keeps a channel's state and handlers under one mutex. send wraps text or bytes in a message and
 * hands it to the attached sender only while Connected; setState and deliver report to the user's
 * handlers. Each path copies the handler or sender under the lock and calls it after releasing the
 * lock, so a handler may call back into the channel without deadlock.
 */
#include "rtc/DataChannel.h"

namespace marv::rtc {

DataChannel::DataChannel(std::string label, bool ordered)
    : label_(std::move(label)), ordered_(ordered) {}

DataChannelState DataChannel::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void DataChannel::setOnReceive(ReceiveHandler handler) {
    std::lock_guard lock(mutex_);
    onReceive_ = std::move(handler);
}

void DataChannel::setOnStateChange(StateHandler handler) {
    std::lock_guard lock(mutex_);
    onStateChange_ = std::move(handler);
}

bool DataChannel::send(const std::string& text) {
    DataChannelMessage message;
    message.text = text;
    return sendMessage(message);
}

bool DataChannel::send(const std::vector<std::uint8_t>& data) {
    DataChannelMessage message;
    message.binary = data;
    return sendMessage(message);
}

bool DataChannel::sendMessage(const DataChannelMessage& message) {
    Sender sender;
    {
        std::lock_guard lock(mutex_);
        if (state_ != DataChannelState::Connected) {
            return false;
        }
        sender = sender_;
    }
    // False when no sender is attached yet, even while Connected; otherwise the sender's own
    // result.
    return sender && sender(message);
}

void DataChannel::attachSender(Sender sender) {
    std::lock_guard lock(mutex_);
    sender_ = std::move(sender);
}

void DataChannel::setState(DataChannelState state) {
    StateHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Setting the current state again reports nothing.
        if (state_ == state) {
            return;
        }
        state_ = state;
        handler = onStateChange_;
    }
    if (handler) {
        handler(*this);
    }
}

void DataChannel::deliver(const DataChannelMessage& message) {
    ReceiveHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = onReceive_;
    }
    if (handler) {
        handler(*this, message);
    }
}

}  // namespace marv::rtc
