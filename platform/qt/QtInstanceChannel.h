#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace marv::platform::qt {

// Keeps one instance of the program per user: the first start listens on a local socket, and a
// later start hands its messages (launch links) to it and exits. The socket is reachable by the
// same user only.
class QtInstanceChannel {
public:
    // Runs on: main queue (the thread that created the channel, in its Qt event loop).
    using Receiver = std::function<void(const std::string& message)>;

    // Longest message accepted; a peer that sends more is cut off.
    static constexpr std::size_t kMaxMessageBytes = 64 * 1024;

    explicit QtInstanceChannel(std::string name);
    ~QtInstanceChannel();

    // Delivers `messages` to the instance already listening under the name. False when there is
    // none (or it did not take them in time).
    bool sendToRunning(const std::vector<std::string>& messages,
                       std::chrono::milliseconds deadline = std::chrono::milliseconds(2000));

    // Starts listening (replacing a stale socket file left by a crashed instance). Every
    // newline-terminated message from a later start goes to `receiver`. False when the socket
    // cannot be made.
    bool listen(Receiver receiver);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace marv::platform::qt
