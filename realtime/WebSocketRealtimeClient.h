#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/MainQueue.h"
#include "realtime/ClientOptions.h"
#include "realtime/RealtimeClient.h"

namespace marv::realtime {

class WebSocketRealtimeChannel;
class WebSocketTransport;
struct ProtocolMessage;

// The service's protocol over one WebSocket. Public operations post their work to the main queue;
// everything below "Main queue only" runs there. Timers are the main queue's, so a test with a
// manual main queue moves them on virtual time.
class WebSocketRealtimeClient : public RealtimeClient,
                                public std::enable_shared_from_this<WebSocketRealtimeClient> {
public:
    using Completion = RealtimeChannel::Completion;

    static std::shared_ptr<WebSocketRealtimeClient> create(
        ClientOptions options, std::shared_ptr<platform::MainQueue> queue);
    ~WebSocketRealtimeClient() override;

    std::uint64_t onConnectionStateChange(StateListener listener) override;
    void removeConnectionStateListener(std::uint64_t listenerId) override;
    void connect() override;
    void close() override;
    std::shared_ptr<RealtimeChannel> channel(const std::string& name) override;
    ConnectionState connectionState() const override;
    std::string connectionId() const override;

    // Runs the task on the main queue while this client lives. Any thread.
    // Runs on: main queue (the task).
    void post(std::function<void()> task);

    // Main queue only.
    const ClientOptions& options() const { return options_; }
    ConnectionState state() const { return state_; }
    // A one-shot timer on the main queue; dropping the handle does not cancel it, invalidate()
    // does.
    // Runs on: main queue (the task, only while this client lives).
    std::shared_ptr<platform::Timer> after(std::chrono::milliseconds delay,
                                           std::function<void()> task);
    // Sends a frame that takes no message serial (ATTACH, DETACH...) when connected; dropped
    // otherwise (the channel sends it again on the next CONNECTED).
    void sendControl(const nlohmann::json& frame);
    // Sends a frame that takes a message serial (MESSAGE, PRESENCE) now when connected, keeps it
    // for the next connection while that may still come (queueMessages), or fails it.
    // Runs on: main queue (the completion, once).
    void sendCounted(nlohmann::json frame, Completion completion);

private:
    struct Outgoing {
        nlohmann::json frame;
        Completion completion;
        std::int64_t serial = -1;
    };

    WebSocketRealtimeClient(ClientOptions options, std::shared_ptr<platform::MainQueue> queue);

    void closeNow();
    void startConnect();
    void startAttempt();
    std::string connectionUrl() const;
    std::string withoutToken(std::string text) const;
    void onTransportEvent(std::uint64_t attempt, int kind, const std::string& bytes,
                          const std::string& reason);
    void onFrame(const ProtocolMessage& frame);
    void routeToChannel(const ProtocolMessage& frame);
    void onConnected(const ProtocolMessage& frame);
    void onAckOrNack(const ProtocolMessage& frame);
    void onTransportLost(const ErrorInfo& reason);
    void onSuspendTimeout();
    void enterFailed(const ErrorInfo& reason);
    void enterClosed(const std::optional<ErrorInfo>& reason);
    void dropTransport(bool normal);
    void failAllMessages(const ErrorInfo& error);
    void transmit(Outgoing& outgoing);
    void rearmIdleTimer();
    void cancelTimer(std::shared_ptr<platform::Timer>& timer);
    void setState(ConnectionState state, std::optional<ErrorInfo> reason);
    std::vector<std::shared_ptr<WebSocketRealtimeChannel>> channelList() const;

    const ClientOptions options_;
    const std::shared_ptr<platform::MainQueue> queue_;
    std::unique_ptr<WebSocketTransport> transport_;

    // Shared with any thread.
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<WebSocketRealtimeChannel>> channels_;
    std::map<std::uint64_t, StateListener> stateListeners_;
    std::uint64_t nextListenerId_ = 1;
    std::string connectionIdSnapshot_;
    std::atomic<ConnectionState> stateSnapshot_{ConnectionState::Initialized};

    // Main queue only.
    ConnectionState state_ = ConnectionState::Initialized;
    std::vector<std::string> hosts_;
    std::uint16_t port_ = 443;
    bool tls_ = true;
    bool endpointValid_ = true;
    std::size_t hostIndex_ = 0;
    std::uint64_t attempt_ = 0;
    bool transportOpen_ = false;
    std::string connectionId_;
    std::string connectionKey_;
    std::chrono::milliseconds connectionStateTtl_;
    std::chrono::milliseconds maxIdleInterval_{0};
    std::int64_t msgSerial_ = 0;
    int retryCount_ = 0;
    std::deque<Outgoing> queued_;
    std::deque<Outgoing> pending_;
    std::shared_ptr<platform::Timer> requestTimer_;
    std::shared_ptr<platform::Timer> idleTimer_;
    std::shared_ptr<platform::Timer> retryTimer_;
    std::shared_ptr<platform::Timer> suspendTimer_;
    std::minstd_rand jitter_;
};

}  // namespace marv::realtime
