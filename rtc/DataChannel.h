#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace marv::rtc {

enum class DataChannelState {
    New = 1,
    Connecting = 2,
    Connected = 3,
    Closing = 4,
    Closed = 5,
    Failed = 6
};

// What a data channel received: text, or binary data (text is then empty).
struct DataChannelMessage {
    std::optional<std::string> text;
    std::vector<std::uint8_t> binary;
    bool isText() const { return text.has_value(); }
};

// A data channel with a label and ordered delivery. Made by its user before the peer connection
// exists; the peer connection's implementation attaches a transport to it and reports states and
// received messages through deliver()/setState().
// Runs on: a media-stack thread (receive and state-change handlers).
class DataChannel : public std::enable_shared_from_this<DataChannel> {
public:
    using ReceiveHandler = std::function<void(DataChannel&, const DataChannelMessage&)>;
    using StateHandler = std::function<void(DataChannel&)>;
    using Sender = std::function<bool(const DataChannelMessage&)>;

    explicit DataChannel(std::string label, bool ordered = true);

    const std::string& label() const { return label_; }
    bool ordered() const { return ordered_; }
    DataChannelState state() const;

    void setOnReceive(ReceiveHandler handler);
    void setOnStateChange(StateHandler handler);

    // False when the channel is not connected.
    bool send(const std::string& text);
    bool send(const std::vector<std::uint8_t>& data);

    // For the peer-connection implementation.
    void attachSender(Sender sender);
    void setState(DataChannelState state);
    void deliver(const DataChannelMessage& message);

private:
    bool sendMessage(const DataChannelMessage& message);

    const std::string label_;
    const bool ordered_;
    mutable std::mutex mutex_;
    DataChannelState state_ = DataChannelState::New;
    ReceiveHandler onReceive_;
    StateHandler onStateChange_;
    Sender sender_;
};

using DataChannelPtr = std::shared_ptr<DataChannel>;

}  // namespace marv::rtc
