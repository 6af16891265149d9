/*
 * Declares the channel type that the WebSocket client makes, one per name. Each channel holds only
 * a weak reference to its client, so the client's lifetime alone decides whether queued work runs.
 * Public operations may be called from any thread because they touch only the atomics and post
 * everything else; the fields under "Main queue only" are used solely by those posted tasks and by
 * the client's callbacks on that queue.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "realtime/PresenceMap.h"
#include "realtime/RealtimeChannel.h"

namespace marv::platform {
class Timer;
}

namespace marv::realtime {

class WebSocketRealtimeClient;
struct ProtocolMessage;

// One channel of a WebSocketRealtimeClient. Public operations post to the main queue; the rest
// is called by the client on the main queue.
class WebSocketRealtimeChannel : public RealtimeChannel,
                                 public std::enable_shared_from_this<WebSocketRealtimeChannel> {
public:
    // Takes the client's weak reference to itself; the channel never extends the client's life.
    WebSocketRealtimeChannel(std::string name, std::weak_ptr<WebSocketRealtimeClient> client);

    const std::string& name() const override { return name_; }
    // Reads the atomic snapshot, so any thread can call it; the value may lag a change that is
    // still being made on the queue.
    ChannelState state() const override { return stateSnapshot_.load(); }
    std::uint64_t subscribe(MessageListener listener) override;
    void unsubscribe(std::uint64_t listenerId) override;
    void publish(std::string name, nlohmann::json data, Completion completion = {}) override;
    std::uint64_t subscribePresence(PresenceListener listener) override;
    void unsubscribePresence(std::uint64_t listenerId) override;
    void enterClient(std::string clientId, nlohmann::json data,
                     Completion completion = {}) override;
    void getPresence(MembersListener listener) override;

    // Main queue only, from the client.
    void onConnected();
    void onConnectionSuspended();
    void onConnectionEnded(ChannelState next, const ErrorInfo& reason);
    void onFrame(const ProtocolMessage& frame);

private:
    // A presence frame item waiting for the channel to attach, together with the completion to run
    // when the service answers or the work fails.
    struct PendingPresence {
        nlohmann::json item;
        Completion completion;
    };

    // Runs the task on the main queue while the channel and its client live.
    void post(std::function<void(WebSocketRealtimeClient&)> task);
    void attach(WebSocketRealtimeClient& client);
    void sendAttach(WebSocketRealtimeClient& client);
    void onAttached(WebSocketRealtimeClient& client, const ProtocolMessage& frame);
    void onAttachTimeout();
    void enterSuspended(const ErrorInfo& reason);
    void scheduleReattach();
    void sendPresence(WebSocketRealtimeClient& client, PendingPresence pending);
    void emitPresence(const PresenceMessage& event);
    void endSync();
    void answerMembers();
    void failPresenceWork(const ErrorInfo& error, bool failGets);
    void setState(ChannelState state);

    const std::string name_;
    const std::weak_ptr<WebSocketRealtimeClient> client_;
    // Mirror of state_ for state(), written only by setState.
    std::atomic<ChannelState> stateSnapshot_{ChannelState::Initialized};
    // Atomic because subscribe and subscribePresence take ids on the caller's thread. Both
    // listener kinds share one counter, so their ids never collide.
    std::atomic<std::uint64_t> nextListenerId_{1};

    // Main queue only.
    ChannelState state_ = ChannelState::Initialized;
    // Last non-empty channelSerial from the service. It is sent with ATTACH and cleared when the
    // connection ends.
    std::string channelSerial_;
    std::map<std::uint64_t, MessageListener> messageListeners_;
    std::map<std::uint64_t, PresenceListener> presenceListeners_;
    // Presence enters waiting for ATTACHED, sent in order by onAttached.
    std::deque<PendingPresence> pendingPresence_;
    // getPresence requests waiting for a finished sync.
    std::vector<MembersListener> pendingGets_;
    PresenceMap presence_;
    // True once a sync has ended on the current attachment; reset by an ATTACHED with presence and
    // by the end of the connection.
    bool presenceSynced_ = false;
    // Pending ATTACH timeout and pending reattach after suspension. Each is replaced when rearmed
    // and invalidated when the connection ends.
    std::shared_ptr<platform::Timer> attachTimer_;
    std::shared_ptr<platform::Timer> retryTimer_;
};

}  // namespace marv::realtime
