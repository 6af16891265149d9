#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "rtc/PeerConnection.h"
#include "rtc/gst/EventQueue.h"

namespace marv::rtc::gst {

// The connection states and the rules that move them, apart from the transport that feeds them.
// webrtcbin has no Failing or Closing state and keeps a vanished peer Connected for a minute or
// more, so its states only report ICE checking, connected and failed here; the rest is ours:
// - the connect rule: still Initializing or Connecting kConnectTimeout after connecting began,
//   the connection fails with code 110005;
// - the dead-stream rule: a connection with media whose transport has received nothing for
//   kDeadStreamMs fails (RTCP flows every few seconds while the peer lives);
// - close(): Closing at once, Closed after kCloseGrace, which leaves time for the channel closes
//   that the closing hook sends to reach the peer;
// - a failure passes Failing, then Failed.
// Every state change, timer and hook runs on the queue's thread, apart from the first
// beginConnecting() and close(), which only post there.
//
// Ownership: belongs to one PeerConnection (the owner), which it holds weakly; handlers receive
// the owner, and work posted to the queue keeps the owner alive while it runs (the hooks may use
// the owner's members) and is dropped once the owner is gone, except a close, which holds the
// owner until Closed.
// Runs on: a media-stack thread (the queue's: state-change handlers and hooks).
class ConnectionStateMachine : public std::enable_shared_from_this<ConnectionStateMachine> {
public:
    static constexpr auto kConnectTimeout = std::chrono::milliseconds(30000);
    static constexpr std::int64_t kDeadStreamMs = 15000;
    static constexpr auto kDeadStreamCheck = std::chrono::milliseconds(500);
    static constexpr auto kCloseGrace = std::chrono::milliseconds(200);

    // What the owner does as the machine moves. Each may be empty.
    struct Hooks {
        // The connection's name in log lines.
        std::function<std::string()> logName;
        // Initializing was reached: connecting has begun.
        std::function<void()> initializing;
        // Connected was reached.
        std::function<void()> connected;
        // close() reached Closing: what the peer should hear before the transport stops.
        std::function<void()> closing;
        // Failing or Closing is about to end in Failed (failed) or Closed: stop the transport.
        std::function<void(bool failed)> finishing;
    };

    // `carriesMedia`: audio or video streams are sent or received (the dead-stream rule applies).
    ConnectionStateMachine(EventQueue& queue, bool carriesMedia);
    ~ConnectionStateMachine();

    // Once, before any other call.
    void attach(std::weak_ptr<PeerConnection> owner, Hooks hooks);

    ConnectionState state() const;
    std::exception_ptr error() const;
    // Failing, Failed, Closing or Closed: nothing moves the machine any more.
    bool isFinished() const;

    std::uint64_t addStateChangeHandler(PeerConnection::StateHandler handler);
    void removeStateChangeHandler(std::uint64_t id);

    // Any thread. The first call moves New to Initializing (on the queue) and starts the connect
    // rule; later calls do nothing.
    void beginConnecting();
    // Transport events, on the queue's thread.
    void transportChecking();
    void transportConnected();
    void fail(std::exception_ptr error);
    // The peer ended the association: Closing, then Closed at once.
    void closedByPeer();
    // Any thread: Closing on the queue, Closed after the grace.
    void close();
    // Cancels the timers; the owner's destructor calls it.
    void stop();

    // Steady-clock milliseconds of the last packet the transport received; written on streaming
    // threads.
    const std::shared_ptr<std::atomic<std::int64_t>>& receiveStamp() const {
        return lastReceiveMs_;
    }

private:
    // Posts `work` to the queue; it runs only if the owner still lives, and holds it meanwhile.
    void post(std::function<void(ConnectionStateMachine&)> work);
    std::uint64_t postDelayed(std::chrono::milliseconds delay,
                              std::function<void(ConnectionStateMachine&)> work);
    void transition(ConnectionState state);
    void finish(bool failed);
    void checkDeadStream();
    std::string logName() const;

    EventQueue& queue_;
    const bool carriesMedia_;
    std::weak_ptr<PeerConnection> owner_;
    Hooks hooks_;

    mutable std::mutex mutex_;
    ConnectionState state_ = ConnectionState::New;
    std::exception_ptr error_;
    std::map<std::uint64_t, PeerConnection::StateHandler> handlers_;
    std::uint64_t nextHandlerId_ = 1;
    bool connectingBegun_ = false;
    std::uint64_t connectTimer_ = 0;
    std::uint64_t deadStreamTimer_ = 0;
    std::int64_t connectedAtMs_ = 0;

    const std::shared_ptr<std::atomic<std::int64_t>> lastReceiveMs_ =
        std::make_shared<std::atomic<std::int64_t>>(0);
};

}  // namespace marv::rtc::gst
