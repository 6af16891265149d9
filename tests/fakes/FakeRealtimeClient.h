#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "realtime/ClientOptions.h"
#include "realtime/RealtimeClient.h"
#include "realtime/RealtimeClientFactory.h"

namespace marv::fakes {

// An in-memory realtime channel: records what its user sends and lets the test deliver
// messages, presence events and members lists. Listeners are called synchronously on the thread
// of the test call that delivers, never under the fake's lock.
// Runs on: main queue (the test's thread, which stands for it).
class FakeRealtimeChannel : public realtime::RealtimeChannel {
public:
    struct Published {
        std::string name;
        nlohmann::json data;
    };
    struct Entered {
        std::string clientId;
        nlohmann::json data;
    };

    explicit FakeRealtimeChannel(std::string name);

    const std::string& name() const override { return name_; }
    realtime::ChannelState state() const override;
    std::uint64_t subscribe(MessageListener listener) override;
    void unsubscribe(std::uint64_t listenerId) override;
    void publish(std::string name, nlohmann::json data, Completion completion = {}) override;
    std::uint64_t subscribePresence(PresenceListener listener) override;
    void unsubscribePresence(std::uint64_t listenerId) override;
    void enterClient(std::string clientId, nlohmann::json data,
                     Completion completion = {}) override;
    void getPresence(MembersListener listener) override;

    // What the user did.
    std::vector<Published> published() const;
    std::vector<Entered> entered() const;
    std::size_t messageListenerCount() const;
    std::size_t presenceListenerCount() const;
    // Members requests not answered yet.
    std::size_t pendingMembersRequests() const;
    std::size_t membersRequestCount() const;

    // What the service would do. Each calls every listener registered at the time of the call.
    void deliver(const realtime::Message& message);
    void deliverPresence(const realtime::PresenceMessage& event);
    // Answers every pending members request.
    void answerMembers(const std::vector<realtime::PresenceMessage>& members,
                       const std::optional<realtime::ErrorInfo>& error = std::nullopt);
    void setState(realtime::ChannelState state);

private:
    const std::string name_;
    mutable std::mutex mutex_;
    realtime::ChannelState state_ = realtime::ChannelState::Initialized;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, MessageListener> messageListeners_;
    std::map<std::uint64_t, PresenceListener> presenceListeners_;
    std::vector<MembersListener> pendingMembers_;
    std::size_t membersRequests_ = 0;
    std::vector<Published> published_;
    std::vector<Entered> entered_;
};

// An in-memory realtime client: counts connect() and close() and lets the test move the
// connection between states (each move calls the state listeners synchronously).
// Runs on: main queue (the test's thread, which stands for it).
class FakeRealtimeClient : public realtime::RealtimeClient {
public:
    explicit FakeRealtimeClient(realtime::ClientOptions options);
    // Runs the hook set by setOnDestroyed, on the thread that lets go of the client last.
    ~FakeRealtimeClient() override;

    std::uint64_t onConnectionStateChange(StateListener listener) override;
    void removeConnectionStateListener(std::uint64_t listenerId) override;
    void connect() override;
    void close() override;
    std::shared_ptr<realtime::RealtimeChannel> channel(const std::string& name) override;
    realtime::ConnectionState connectionState() const override;
    std::string connectionId() const override { return "fake-connection"; }

    const realtime::ClientOptions& options() const { return options_; }
    int connectCalls() const;
    int closeCalls() const;
    std::size_t stateListenerCount() const;
    // The channel of that name if the user has asked for it, else null.
    std::shared_ptr<FakeRealtimeChannel> existingChannel(const std::string& name) const;
    std::vector<std::string> channelNames() const;

    // Runs when the client is destroyed: a test sees where, and under what, its owner lets go.
    void setOnDestroyed(std::function<void()> hook);

    // Moves to a state and tells the listeners (nothing when already there).
    void setState(realtime::ConnectionState state,
                  std::optional<realtime::ErrorInfo> reason = std::nullopt);

private:
    const realtime::ClientOptions options_;
    mutable std::mutex mutex_;
    realtime::ConnectionState state_ = realtime::ConnectionState::Initialized;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, StateListener> stateListeners_;
    std::map<std::string, std::shared_ptr<FakeRealtimeChannel>> channels_;
    int connectCalls_ = 0;
    int closeCalls_ = 0;
    std::function<void()> onDestroyed_;
};

// Makes FakeRealtimeClients and keeps every one it made, in order, until forget().
class FakeRealtimeClientFactory : public realtime::RealtimeClientFactory {
public:
    std::shared_ptr<realtime::RealtimeClient> create(realtime::ClientOptions options) override;

    // The clients made, in order; after forget() only those that someone else still holds.
    std::vector<std::shared_ptr<FakeRealtimeClient>> clients() const;
    std::shared_ptr<FakeRealtimeClient> lastClient() const;
    // Stops keeping the clients made so far: each then lives only as long as its users hold it,
    // as a real one does.
    void forget();

private:
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<FakeRealtimeClient>> made_;
    std::vector<std::shared_ptr<FakeRealtimeClient>> kept_;
};

}  // namespace marv::fakes
