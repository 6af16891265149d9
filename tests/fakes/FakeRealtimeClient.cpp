/*
 * In-memory realtime channels and clients for tests, plus a factory that hands them out. Calls
 * made by the user (publish, enterClient, subscribe, getPresence, connect, close) are only
 * recorded or counted, while calls made by the test (deliver, deliverPresence, answerMembers,
 * setState) drive the listeners. Each object guards its state with its own mutex and copies or
 * swaps out its listeners before calling them, so a listener may call back into the same object
 * without deadlocking. The client makes a channel the first time a name is asked for and keeps it.
 * The factory holds weak references to every client it made, and strong ones until forget().
 */
#include "fakes/FakeRealtimeClient.h"

namespace marv::fakes {

using realtime::ChannelState;
using realtime::ConnectionState;

namespace {

// Snapshots the listeners in id order under the lock so that callers invoke them after releasing
// it; a listener added or removed during a delivery only affects the next delivery.
template <typename Listener>
std::vector<Listener> copyListeners(std::mutex& mutex,
                                    const std::map<std::uint64_t, Listener>& listeners) {
    std::lock_guard lock(mutex);
    std::vector<Listener> copy;
    for (const auto& [id, listener] : listeners) {
        copy.push_back(listener);
    }
    return copy;
}

}  // namespace

FakeRealtimeChannel::FakeRealtimeChannel(std::string name) : name_(std::move(name)) {}

ChannelState FakeRealtimeChannel::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// Message and presence listeners draw ids from the same counter, starting at 1, and an id is never
// reused, so unsubscribing an unknown or already removed id just erases nothing.
std::uint64_t FakeRealtimeChannel::subscribe(MessageListener listener) {
    std::lock_guard lock(mutex_);
    messageListeners_.emplace(nextId_, std::move(listener));
    return nextId_++;
}

void FakeRealtimeChannel::unsubscribe(std::uint64_t listenerId) {
    std::lock_guard lock(mutex_);
    messageListeners_.erase(listenerId);
}

// Records the message, then calls the completion with no error on the caller's thread, after the
// lock is released, so the completion may read published().
void FakeRealtimeChannel::publish(std::string name, nlohmann::json data, Completion completion) {
    {
        std::lock_guard lock(mutex_);
        published_.push_back({std::move(name), std::move(data)});
    }
    if (completion) {
        completion(std::nullopt);
    }
}

std::uint64_t FakeRealtimeChannel::subscribePresence(PresenceListener listener) {
    std::lock_guard lock(mutex_);
    presenceListeners_.emplace(nextId_, std::move(listener));
    return nextId_++;
}

void FakeRealtimeChannel::unsubscribePresence(std::uint64_t listenerId) {
    std::lock_guard lock(mutex_);
    presenceListeners_.erase(listenerId);
}

void FakeRealtimeChannel::enterClient(std::string clientId, nlohmann::json data,
                                      Completion completion) {
    {
        std::lock_guard lock(mutex_);
        entered_.push_back({std::move(clientId), std::move(data)});
    }
    if (completion) {
        completion(std::nullopt);
    }
}

// The listener waits until answerMembers. membersRequests_ counts every request ever made, while
// pendingMembers_ empties on each answer: two requests and then one answer give a count of 2 and 0
// pending.
void FakeRealtimeChannel::getPresence(MembersListener listener) {
    std::lock_guard lock(mutex_);
    ++membersRequests_;
    pendingMembers_.push_back(std::move(listener));
}

std::vector<FakeRealtimeChannel::Published> FakeRealtimeChannel::published() const {
    std::lock_guard lock(mutex_);
    return published_;
}

std::vector<FakeRealtimeChannel::Entered> FakeRealtimeChannel::entered() const {
    std::lock_guard lock(mutex_);
    return entered_;
}

std::size_t FakeRealtimeChannel::messageListenerCount() const {
    std::lock_guard lock(mutex_);
    return messageListeners_.size();
}

std::size_t FakeRealtimeChannel::presenceListenerCount() const {
    std::lock_guard lock(mutex_);
    return presenceListeners_.size();
}

std::size_t FakeRealtimeChannel::pendingMembersRequests() const {
    std::lock_guard lock(mutex_);
    return pendingMembers_.size();
}

std::size_t FakeRealtimeChannel::membersRequestCount() const {
    std::lock_guard lock(mutex_);
    return membersRequests_;
}

void FakeRealtimeChannel::deliver(const realtime::Message& message) {
    for (const auto& listener : copyListeners(mutex_, messageListeners_)) {
        listener(message);
    }
}

void FakeRealtimeChannel::deliverPresence(const realtime::PresenceMessage& event) {
    for (const auto& listener : copyListeners(mutex_, presenceListeners_)) {
        listener(event);
    }
}

// Swaps the pending list out first, so a listener that calls getPresence again queues a new
// request for the next answer instead of being answered in this loop.
void FakeRealtimeChannel::answerMembers(const std::vector<realtime::PresenceMessage>& members,
                                        const std::optional<realtime::ErrorInfo>& error) {
    std::vector<MembersListener> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pendingMembers_);
    }
    for (const auto& listener : pending) {
        // When an error is given, listeners get an empty member list with it, whatever members
        // holds.
        listener(error ? std::vector<realtime::PresenceMessage>{} : members, error);
    }
}

void FakeRealtimeChannel::setState(ChannelState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

FakeRealtimeClient::FakeRealtimeClient(realtime::ClientOptions options)
    : options_(std::move(options)) {}

FakeRealtimeClient::~FakeRealtimeClient() {
    if (onDestroyed_) {
        onDestroyed_();
    }
}

void FakeRealtimeClient::setOnDestroyed(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onDestroyed_ = std::move(hook);
}

std::uint64_t FakeRealtimeClient::onConnectionStateChange(StateListener listener) {
    std::lock_guard lock(mutex_);
    stateListeners_.emplace(nextId_, std::move(listener));
    return nextId_++;
}

void FakeRealtimeClient::removeConnectionStateListener(std::uint64_t listenerId) {
    std::lock_guard lock(mutex_);
    stateListeners_.erase(listenerId);
}

void FakeRealtimeClient::connect() {
    std::lock_guard lock(mutex_);
    ++connectCalls_;
}

void FakeRealtimeClient::close() {
    std::lock_guard lock(mutex_);
    ++closeCalls_;
}

std::shared_ptr<realtime::RealtimeChannel> FakeRealtimeClient::channel(const std::string& name) {
    std::lock_guard lock(mutex_);
    // operator[] inserts an empty pointer for a new name, which is then filled, so repeated calls
    // with one name return the same channel.
    auto& channel = channels_[name];
    if (!channel) {
        channel = std::make_shared<FakeRealtimeChannel>(name);
    }
    return channel;
}

ConnectionState FakeRealtimeClient::connectionState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

int FakeRealtimeClient::connectCalls() const {
    std::lock_guard lock(mutex_);
    return connectCalls_;
}

int FakeRealtimeClient::closeCalls() const {
    std::lock_guard lock(mutex_);
    return closeCalls_;
}

std::size_t FakeRealtimeClient::stateListenerCount() const {
    std::lock_guard lock(mutex_);
    return stateListeners_.size();
}

std::shared_ptr<FakeRealtimeChannel> FakeRealtimeClient::existingChannel(
    const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto found = channels_.find(name);
    // Uses find rather than operator[], so asking about a channel does not create it.
    return found == channels_.end() ? nullptr : found->second;
}

std::vector<std::string> FakeRealtimeClient::channelNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, channel] : channels_) {
        names.push_back(name);
    }
    return names;
}

// Compares and updates under the lock, then notifies outside it. A move to the current state
// returns early and calls no listener. For example, a move from Initialized to Connected gives
// each listener the change {Initialized, Connected, reason}.
void FakeRealtimeClient::setState(ConnectionState state,
                                  std::optional<realtime::ErrorInfo> reason) {
    realtime::ConnectionStateChange change;
    {
        std::lock_guard lock(mutex_);
        if (state_ == state) {
            return;
        }
        change = {state_, state, std::move(reason)};
        state_ = state;
    }
    for (const auto& listener : copyListeners(mutex_, stateListeners_)) {
        listener(change);
    }
}

// Each client is stored twice: weakly in made_ for lookups, and strongly in kept_, which keeps it
// alive until forget().
std::shared_ptr<realtime::RealtimeClient> FakeRealtimeClientFactory::create(
    realtime::ClientOptions options) {
    auto client = std::make_shared<FakeRealtimeClient>(std::move(options));
    std::lock_guard lock(mutex_);
    made_.push_back(client);
    kept_.push_back(client);
    return client;
}

std::vector<std::shared_ptr<FakeRealtimeClient>> FakeRealtimeClientFactory::clients() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<FakeRealtimeClient>> alive;
    for (const auto& weak : made_) {
        if (auto client = weak.lock()) {
            alive.push_back(std::move(client));
        }
    }
    return alive;
}

// Null when nothing was made, or when the newest client has already been destroyed after forget().
std::shared_ptr<FakeRealtimeClient> FakeRealtimeClientFactory::lastClient() const {
    std::lock_guard lock(mutex_);
    return made_.empty() ? nullptr : made_.back().lock();
}

// The swap happens under the lock, and released goes out of scope after the lock is gone, so
// client destructors and their onDestroyed hooks run without the factory's mutex held. A hook may
// therefore call clients() or lastClient().
void FakeRealtimeClientFactory::forget() {
    std::vector<std::shared_ptr<FakeRealtimeClient>> released;
    {
        std::lock_guard lock(mutex_);
        released.swap(kept_);
    }
}

}  // namespace marv::fakes
