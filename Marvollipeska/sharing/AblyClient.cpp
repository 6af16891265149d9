#include "sharing/AblyClient.h"

#include <algorithm>
#include <utility>

#include "backend/Ably.h"
#include "platform/MainQueue.h"

namespace marv::sharing {

namespace {

std::mutex factoryMutex;
std::shared_ptr<realtime::RealtimeClientFactory> installedFactory;
std::string endpointSetting;

// A presence member's record, when its data is the record's JSON text. Data of any other form
// (a map, as this wrapper itself enters it, or nothing) gives none: such a member is not
// reported as entered or present, having no record to offer to.
std::optional<BindUser> userOf(const realtime::PresenceMessage& member) {
    if (!member.data.is_string()) {
        return std::nullopt;
    }
    return BindUser::fromJson(member.data.get<std::string>());
}

}  // namespace

// The listeners' view of one subscribe: the realtime client it was made on, the session
// channel's name, and the member and record that the presence listener enters. The member and
// record are guarded by the wrapper's mutex: a repeated subscribe replaces them.
struct AblyClient::Subscription {
    const realtime::RealtimeClient* client = nullptr;
    std::string channel;
    // Weak: the presence channel holds the listener that holds this record, and its client holds
    // the channel for as long as the channel can report.
    std::weak_ptr<realtime::RealtimeChannel> presenceChannel;
    std::string clientId;
    BindUser user;
    std::shared_ptr<Keeper> keeper;
};

// What the listeners of one realtime client hold of the wrapper: the wrapper itself while that
// client may still report (a wrapper its owner drops lives on with its connection), and only a
// weak reference once close() has ended the connection, so that a closed client and its wrapper
// are freed when the owner lets go of them.
struct AblyClient::Keeper {
    std::mutex mutex;
    std::shared_ptr<AblyClient> strong;
    std::weak_ptr<AblyClient> weak;

    std::shared_ptr<AblyClient> get() {
        std::lock_guard lock(mutex);
        return strong ? strong : weak.lock();
    }
    void release() {
        std::lock_guard lock(mutex);
        strong.reset();
    }
};

// The delegate of one token request. It holds the wrapper weakly, as the request itself does: a
// wrapper its owner has dropped gets no token and opens no connection.
struct AblyClient::TokenRequest : public backend::AblyDelegate {
    std::weak_ptr<AblyClient> wrapper;

    // Runs on: HTTP worker thread.
    void didFinishGetAbly(std::shared_ptr<backend::GetAblyResult> result) override {
        if (auto self = wrapper.lock()) {
            self->openClient(result, this);
        }
    }
};

AblyClient::AblyClient(std::optional<std::string> token, std::string presenceStr)
    : token_(std::move(token)), presenceStr_(std::move(presenceStr)) {}

AblyClient::~AblyClient() = default;

void AblyClient::installClientFactory(std::shared_ptr<realtime::RealtimeClientFactory> factory) {
    std::lock_guard lock(factoryMutex);
    installedFactory = std::move(factory);
}

std::shared_ptr<realtime::RealtimeClientFactory> AblyClient::clientFactory() {
    std::lock_guard lock(factoryMutex);
    return installedFactory;
}

void AblyClient::setRealtimeEndpoint(std::string endpoint) {
    std::lock_guard lock(factoryMutex);
    endpointSetting = std::move(endpoint);
}

std::string AblyClient::realtimeEndpoint() {
    std::lock_guard lock(factoryMutex);
    return endpointSetting;
}

std::weak_ptr<AblyClientDelegate> AblyClient::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void AblyClient::setDelegate(std::weak_ptr<AblyClientDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<realtime::RealtimeClient> AblyClient::client() const {
    std::lock_guard lock(mutex_);
    return client_;
}

void AblyClient::connect(const std::string& meetingId) {
    std::shared_ptr<realtime::RealtimeClient> previous;
    auto request = std::make_shared<TokenRequest>();
    request->wrapper = weak_from_this();
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(client_, nullptr);
        subscriptions_.clear();
        pendingTokens_.push_back(request);
    }
    if (previous) {
        previous->close();
    }
    backend::Ably(token_.value_or(std::string()), request).getAbly(meetingId);
}

void AblyClient::didFinishGetAbly(std::shared_ptr<backend::GetAblyResult> result) {
    openClient(result, nullptr);
}

bool AblyClient::takePendingLocked(const TokenRequest* request,
                                   std::shared_ptr<TokenRequest>& taken) {
    const auto found =
        std::find_if(pendingTokens_.begin(), pendingTokens_.end(),
                     [request](const auto& pending) { return pending.get() == request; });
    if (found == pendingTokens_.end()) {
        return false;
    }
    // Handed to the caller: the request is still running its own method.
    taken = std::move(*found);
    pendingTokens_.erase(found);
    return true;
}

void AblyClient::openClient(const std::shared_ptr<backend::GetAblyResult>& result,
                            const TokenRequest* request) {
    std::shared_ptr<TokenRequest> answered;
    auto factory = clientFactory();
    // An empty token could never authenticate: the service would refuse the connection.
    if (!result || !result->success || result->Token.empty() || !factory) {
        if (request) {
            std::lock_guard lock(mutex_);
            if (!takePendingLocked(request, answered)) {
                return;
            }
        }
        if (auto delegate = this->delegate().lock()) {
            delegate->failed();
        }
        return;
    }
    realtime::ClientOptions options;
    options.token = result->Token;
    options.tls = true;
    options.tlsPort = 443;
    options.autoConnect = false;
    options.echoMessages = false;
    options.endpoint = realtimeEndpoint();
    auto client = factory->create(std::move(options));

    auto keeper = std::make_shared<Keeper>();
    keeper->strong = shared_from_this();
    keeper->weak = keeper->strong;
    std::shared_ptr<realtime::RealtimeClient> previous;
    {
        std::lock_guard lock(mutex_);
        // Checked where the client is installed: a close() that ran while the client was being
        // made found no client to close, and must still win.
        if (request && !takePendingLocked(request, answered)) {
            return;
        }
        previous = std::exchange(client_, client);
        keeper_ = keeper;
        subscriptions_.clear();
    }
    // Two token requests can overlap (a second connect before the first result); the client of
    // the earlier result must not stay open and report beside the newer one.
    if (previous && previous != client) {
        previous->close();
    }
    client->onConnectionStateChange([keeper](const realtime::ConnectionStateChange& change) {
        if (auto self = keeper->get()) {
            self->onConnectionStateChange(change);
        }
    });
    client->connect();
}

void AblyClient::onConnectionStateChange(const realtime::ConnectionStateChange& change) {
    auto delegate = this->delegate().lock();
    if (!delegate) {
        return;
    }
    switch (change.current) {
        case realtime::ConnectionState::Connected:
            delegate->connected();
            break;
        case realtime::ConnectionState::Disconnected:
        case realtime::ConnectionState::Failed:
            delegate->failed();
            break;
        default:
            break;
    }
}

void AblyClient::subscribe(const std::string& channel, const std::string& clientId,
                           const BindUser& user) {
    std::shared_ptr<realtime::RealtimeClient> client;
    std::shared_ptr<Keeper> keeper;
    {
        std::lock_guard lock(mutex_);
        client = client_;
        keeper = keeper_;
        if (!client) {
            return;
        }
        // Each reconnection brings the owner back here. Registering again would hand every
        // later message over twice (a doubled remote click is no click), so the existing
        // listeners stay and only learn the new member and record.
        for (const auto& existing : subscriptions_) {
            if (existing->client == client.get() && existing->channel == channel) {
                existing->clientId = clientId;
                existing->user = user;
                return;
            }
        }
    }
    auto subscription = std::make_shared<Subscription>();
    subscription->client = client.get();
    subscription->channel = channel;
    auto presenceChannel = client->channel(channel + presenceStr_);
    subscription->presenceChannel = presenceChannel;
    subscription->clientId = clientId;
    subscription->user = user;
    {
        std::lock_guard lock(mutex_);
        if (client_ != client) {
            // Replaced meanwhile by a newer token result; that client gets its own subscribe.
            return;
        }
        subscriptions_.push_back(subscription);
    }
    subscription->keeper = keeper;
    client->channel(channel)->subscribe([keeper, subscription](const realtime::Message& message) {
        if (auto self = keeper->get()) {
            self->onMessage(*subscription, message);
        }
    });
    presenceChannel->subscribePresence(
        [keeper, subscription](const realtime::PresenceMessage& event) {
            if (auto self = keeper->get()) {
                self->onPresence(subscription, event);
            }
        });
}

void AblyClient::onMessage(const Subscription& subscription, const realtime::Message& message) {
    auto delegate = this->delegate().lock();
    if (!delegate) {
        return;
    }
    // Only a map can be a signalling message; anything else is dropped unread.
    if (!message.data.is_object()) {
        return;
    }
    AblyMessage record;
    record.Channel = subscription.channel;
    record.Data = PeerMessage::fromDictionary(message.data);
    delegate->receiveCallbackWithMessage(record);
}

void AblyClient::onPresence(const std::shared_ptr<Subscription>& subscription,
                            const realtime::PresenceMessage& event) {
    std::string ownClientId;
    BindUser ownUser;
    {
        std::lock_guard lock(mutex_);
        ownClientId = subscription->clientId;
        ownUser = subscription->user;
    }
    if (event.clientId && *event.clientId == ownClientId) {
        return;
    }
    // An update is what the service makes of a member's repeated enter. Answering it with an
    // enter of our own would make two such members re-enter in answer to each other for ever.
    if (event.action == realtime::PresenceAction::Update) {
        return;
    }
    auto delegate = this->delegate().lock();
    auto user = userOf(event);
    if (delegate) {
        switch (event.action) {
            case realtime::PresenceAction::Present:
                if (user) {
                    delegate->userExistsCallbackWithUser(AblyJoin{subscription->channel, *user});
                }
                break;
            case realtime::PresenceAction::Enter:
                if (user) {
                    delegate->userJoinCallbackWithUser(AblyJoin{subscription->channel, *user});
                }
                break;
            case realtime::PresenceAction::Leave:
                // A member may leave without data (a leave made for it, or one that gives
                // none); it has left all the same, so the leave is reported without a record.
                delegate->userLeaveCallbackWithUser(AblyLeave{subscription->channel, user});
                break;
            default:
                break;
        }
    }
    auto presenceChannel = subscription->presenceChannel.lock();
    if (!presenceChannel) {
        return;
    }
    presenceChannel->enterClient(ownClientId, ownUser.toDictionary());
    presenceChannel->getPresence(
        [subscription](const std::vector<realtime::PresenceMessage>& members,
                       const std::optional<realtime::ErrorInfo>&) {
            if (auto self = subscription->keeper->get()) {
                self->onMembers(*subscription, members);
            }
        });
}

void AblyClient::onMembers(const Subscription& subscription,
                           const std::vector<realtime::PresenceMessage>& members) {
    for (const auto& member : members) {
        auto delegate = this->delegate().lock();
        if (!delegate) {
            return;
        }
        if (auto user = userOf(member)) {
            delegate->userExistsCallbackWithUser(AblyJoin{subscription.channel, *user});
        }
    }
}

bool AblyClient::publish(const PeerMessage& message, const std::string& channel) {
    auto client = this->client();
    if (!client) {
        return false;
    }
    client->channel(channel)->publish(kPublishName, message.toDictionary());
    return true;
}

void AblyClient::close() {
    std::shared_ptr<realtime::RealtimeClient> client;
    std::shared_ptr<Keeper> keeper;
    std::vector<std::shared_ptr<TokenRequest>> pending;
    {
        std::lock_guard lock(mutex_);
        client = client_;
        keeper = keeper_;
        // A connect still waiting for its token ends here: the token, when it comes, opens no
        // connection that would report "connected" after this close.
        pending.swap(pendingTokens_);
    }
    if (!client) {
        return;
    }
    client->close();
    // Released on the main queue, after the listener call that may be running now: the owner
    // may drop this wrapper, and with it the client, from inside one of that client's listeners.
    if (auto queue = platform::MainQueue::mainPtr()) {
        queue->post([keeper] { keeper->release(); });
    } else {
        keeper->release();
    }
}

}  // namespace marv::sharing
