#include "sharing/BrindovaManualScreenShareService.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "backend/AuthService.h"
#include "rtc/Candidate.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"
#include "rtc/SessionDescription.h"
#include "rtc/VideoStream.h"
#include "sharing/AblyClient.h"
#include "sharing/BindUser.h"
#include "sharing/LocalScreenMedia.h"
#include "sharing/RemoteMedia.h"
#include "sharing/SharingTexts.h"

namespace marv::sharing {

namespace {

// At most this many members' identifiers are remembered per connect: a presence set larger than
// this is no meeting this application serves.
constexpr std::size_t kMaxAnnounced = 256;

bool sameConnection(const std::weak_ptr<rtc::PeerConnection>& entry,
                    const std::shared_ptr<rtc::PeerConnection>& connection) {
    // Owner comparison: an expired entry never matches a connection made later.
    return !entry.owner_before(connection) && !connection.owner_before(entry);
}

// A fresh signalling client identifier: a random UUID in its standard text form, upper case.
std::string newClientId() {
    std::string hex = rtc::newTieBreaker();
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace

// The wrapper's events as the service takes them: only those of the wrapper of the current
// session, as with the peer connections' events. A wrapper the service has replaced or dropped
// keeps its connection and its listeners; without this its messages and presence events would
// reach the next session beside the new wrapper's.
// Runs on: main queue (every call but `failed` after a token request).
struct BrindovaManualScreenShareService::ClientEvents : public AblyClientDelegate {
    std::weak_ptr<BrindovaManualScreenShareService> service;
    std::uint64_t session = 0;

    std::shared_ptr<BrindovaManualScreenShareService> current() const {
        auto strong = service.lock();
        return strong && strong->isCurrentSession(session) ? strong : nullptr;
    }
    void connected() override {
        if (auto self = current())
            self->connected();
    }
    void failed() override {
        if (auto self = current())
            self->failed();
    }
    void receiveCallbackWithMessage(const AblyMessage& message) override {
        if (auto self = current())
            self->receiveCallbackWithMessage(message);
    }
    void userJoinCallbackWithUser(const AblyJoin& join) override {
        if (auto self = current())
            self->userJoinCallbackWithUser(join);
    }
    void userLeaveCallbackWithUser(const AblyLeave& leave) override {
        if (auto self = current())
            self->userLeaveCallbackWithUser(leave);
    }
    void userExistsCallbackWithUser(const AblyJoin& join) override {
        if (auto self = current())
            self->userExistsCallbackWithUser(join);
    }
};

BrindovaManualScreenShareService::BrindovaManualScreenShareService()
    : channels(std::make_shared<rtc::DataChannelCollection>()) {}

BrindovaManualScreenShareService::~BrindovaManualScreenShareService() {
    cleanup();
}

rtc::PromisePtr BrindovaManualScreenShareService::startLocalMedia(std::uint32_t windowId,
                                                                  bool isWindow, double scaleX,
                                                                  double scaleY) {
    return localMedia_->start(windowId, isWindow, scaleX, scaleY);
}

rtc::PromisePtr BrindovaManualScreenShareService::stopLocalMedia() {
    return localMedia_->stop();
}

void BrindovaManualScreenShareService::connected() {
    auto payload = backend::AuthService::currentPayload();
    if (!payload) {
        return;
    }
    BindUser user;
    user.id = payload->userid;
    user.name = payload->username;
    user.role = payload->role;
    std::shared_ptr<AblyClient> client;
    std::string channel;
    {
        std::lock_guard lock(mutex_);
        user.mhistory = clientId_.value_or(std::string());
        client = _client;
    }
    channel = sessionId();
    if (client) {
        client->subscribe(channel, user.id, user);
    }
    raiseConnect();
}

// The connection's own retries are the only recovery; the session driver keeps waiting.
void BrindovaManualScreenShareService::failed() {}

// A member already present gets no offer, but it offers to this service when it sees this
// service's record arrive: its signalling is taken.
void BrindovaManualScreenShareService::userExistsCallbackWithUser(const AblyJoin& join) {
    if (join.User) {
        announce(join.User->mhistory);
    }
}

bool BrindovaManualScreenShareService::isAnnounced(const std::string& clientId) const {
    std::lock_guard lock(mutex_);
    return announced_.contains(clientId);
}

void BrindovaManualScreenShareService::announce(const std::string& clientId) {
    std::lock_guard lock(mutex_);
    if (announced_.size() < kMaxAnnounced) {
        announced_.insert(clientId);
    }
}

void BrindovaManualScreenShareService::receiveCallbackWithMessage(const AblyMessage& message) {
    if (!message.Data) {
        return;
    }
    const PeerMessage& data = *message.Data;
    if (data.tag == texts::kScreenTag) {
        // Remote control over the realtime channel needs no address.
        if (data.data) {
            raiseMessageReceived(*data.data);
        }
        return;
    }
    if (data.toClientId != clientId()) {
        return;
    }
    const bool signalling = data.tag == texts::kAnswerTag || data.tag == texts::kOfferTag ||
                            data.tag == texts::kCandidateTag;
    if (signalling && (!data.clientId || !isAnnounced(*data.clientId))) {
        // Anyone on the channel can name any sender: only members of the presence set signal.
        rtc::Log::warn(texts::kLogTag,
                       rtc::Log::format(
                           texts::kUnannouncedMember,
                           {*data.tag, rtc::Log::excerpt(data.clientId.value_or(std::string()))}));
        return;
    }
    if (data.tag == texts::kAnswerTag) {
        auto connection = findConnection(data);
        if (!connection || !data.data) {
            return;
        }
        if (auto description = rtc::SessionDescription::fromJson(*data.data)) {
            connection->setRemoteDescription(*description);
        }
    } else if (data.tag == texts::kOfferTag) {
        handleOffer(message);
    } else if (data.tag == texts::kCandidateTag) {
        if (!data.data) {
            return;
        }
        auto candidate = rtc::Candidate::fromJson(*data.data);
        auto connection = findConnection(data);
        if (!candidate || !connection) {
            return;
        }
        connection->addIceCandidate(*candidate);
    }
}

void BrindovaManualScreenShareService::handleOffer(const AblyMessage& message) {
    const PeerMessage& data = *message.Data;
    // The answer goes to the offer's sender, and there is no answer without an offer.
    if (!data.clientId || !data.data) {
        return;
    }
    auto remoteOffer = rtc::SessionDescription::fromJson(*data.data);
    if (!remoteOffer) {
        return;
    }
    if (auto existing = findConnection(data)) {
        // Crossing offers: both sides keep the exchange whose offer carries the smaller
        // tie-breaker. Plain byte comparison, as every peer compares them.
        const std::string own = existing->tieBreaker();
        const auto& remote = remoteOffer->tieBreaker();
        if (own.empty() || !remote || own <= *remote) {
            return;
        }
        // Only our own offer still waiting for its answer gives way silently: the exchange goes
        // on in the answering connection. A connection that was answered or connected ends as
        // any other does, so an offer cannot take over a live viewer's connection unseen.
        const auto state = existing->state();
        const bool negotiating =
            (state == rtc::ConnectionState::New || state == rtc::ConnectionState::Initializing ||
             state == rtc::ConnectionState::Connecting) &&
            !existing->remoteDescription();
        {
            std::lock_guard lock(mutex_);
            const bool offering =
                std::any_of(offering_.begin(), offering_.end(),
                            [&](const auto& entry) { return sameConnection(entry, existing); });
            if (offering && negotiating) {
                superseded_.push_back(existing);
            }
        }
        existing->close();
    }
    auto payload = backend::AuthService::currentPayload();
    if (!payload) {
        return;
    }
    auto connection =
        createAnswerConnection(message, clientId().value_or(std::string()), payload->role);
    if (!connection) {
        return;
    }
    std::lock_guard lock(mutex_);
    sessionPeerOfferConnections.push_back(PeerOfferConnection{data.clientId, connection});
}

void BrindovaManualScreenShareService::userJoinCallbackWithUser(const AblyJoin& join) {
    auto payload = backend::AuthService::currentPayload();
    if (!payload || !join.User) {
        return;
    }
    // Another session of the same user gets no offer.
    if (join.User->id == payload->userid) {
        return;
    }
    announce(join.User->mhistory);
    auto connection =
        createOfferConnection(*join.User, clientId().value_or(std::string()), payload->role);
    if (!connection) {
        return;
    }
    std::lock_guard lock(mutex_);
    sessionPeerOfferConnections.push_back(PeerOfferConnection{join.User->mhistory, connection});
    offering_.push_back(connection);
}

void BrindovaManualScreenShareService::userLeaveCallbackWithUser(const AblyLeave&) {
    // Whoever left, the session ends: every connection and the realtime connection close.
    closeConnections();
    disconnect();
}

rtc::PromisePtr BrindovaManualScreenShareService::connect() {
    auto result = rtc::Promise::create();
    auto payload = backend::AuthService::currentPayload();
    if (!payload) {
        result->reject(
            std::make_exception_ptr(rtc::Exception(std::string(texts::kNoSessionPayload))));
        return result;
    }
    auto client =
        std::make_shared<AblyClient>(payload->access_token, std::string(texts::kPresenceSuffix));
    auto events = std::make_shared<ClientEvents>();
    events->service = weak_from_this();
    client->setDelegate(events);
    events->session = beginSession();
    std::shared_ptr<AblyClient> previous;
    {
        std::lock_guard lock(mutex_);
        channels = std::make_shared<rtc::DataChannelCollection>();
        clientId_ = newClientId();
        announced_.clear();
        // A previous wrapper is dropped without being closed (outside the lock: its client's
        // transport thread may be joined as it goes).
        previous = std::exchange(_client, client);
        clientEvents_ = events;
    }
    previous.reset();
    client->connect(payload->meetingId);
    result->resolve();
    return result;
}

rtc::PeerConnectionPtr BrindovaManualScreenShareService::makeConnection(std::uint64_t session,
                                                                        const std::string& clientId,
                                                                        const std::string& to,
                                                                        const std::string& role) {
    if (!hasRoomForConnection(to)) {
        return nullptr;
    }
    auto remoteMedia = std::make_shared<RemoteMedia>(false, false, nullptr);
    auto video = std::make_shared<rtc::VideoStream>(localMedia_->media(), remoteMedia);
    auto connection = rtc::PeerConnection::create({video, makeDataStream(session)});
    addConnection(connection);
    connection->setIceServers(iceServers());
    connection->setExternalId(clientId);
    std::weak_ptr<BrindovaManualScreenShareService> weak = weak_from_this();
    connection->addLocalCandidateHandler(
        [weak, session, clientId, to, role](rtc::PeerConnection&, const rtc::Candidate& candidate) {
            if (auto self = weak.lock()) {
                self->send(session, texts::kCandidateTag, clientId, candidate.toJson(), to, role);
            }
        });
    connection->addStateChangeHandler([weak, session](rtc::PeerConnection& changed) {
        if (auto self = weak.lock(); self && self->isCurrentSession(session)) {
            self->onConnectionStateChange(changed);
        }
    });
    return connection;
}

void BrindovaManualScreenShareService::sendLocalDescription(
    std::uint64_t session, const rtc::PeerConnectionPtr& connection, const rtc::PromisePtr& created,
    std::string_view tag, const std::string& clientId, const std::string& to,
    const std::string& role) {
    std::weak_ptr<rtc::PeerConnection> weakConnection = connection;
    std::weak_ptr<BrindovaManualScreenShareService> weak = weak_from_this();
    created
        ->thenChain([weakConnection](const rtc::Promise::Value& created) {
            auto connection = weakConnection.lock();
            if (!connection) {
                return rtc::Promise::rejected(
                    std::make_exception_ptr(rtc::Exception(std::string(texts::kConnectionGone))));
            }
            auto description = std::any_cast<rtc::SessionDescription>(created);
            return connection->setLocalDescription(description)
                ->thenChain([description](const rtc::Promise::Value&) {
                    return rtc::Promise::resolved(description);
                });
        })
        ->then(
            [weak, session, tag, clientId, to, role](const rtc::Promise::Value& description) {
                if (auto self = weak.lock()) {
                    self->send(session, tag, clientId,
                               std::any_cast<rtc::SessionDescription>(description).toJson(), to,
                               role);
                }
            },
            // A failed step ends the chain without a report; the connection is heard of again
            // only through its state changes.
            [](const std::exception_ptr&) {});
}

rtc::PeerConnectionPtr BrindovaManualScreenShareService::createOfferConnection(
    const BindUser& user, const std::string& clientId, const std::string& role) {
    const std::uint64_t session = currentSession();
    auto connection = makeConnection(session, clientId, user.mhistory, role);
    if (!connection) {
        return nullptr;
    }
    sendLocalDescription(session, connection, connection->createOffer(), texts::kOfferTag, clientId,
                         user.mhistory, role);
    return connection;
}

rtc::PeerConnectionPtr BrindovaManualScreenShareService::createAnswerConnection(
    const AblyMessage& message, const std::string& clientId, const std::string& role) {
    const PeerMessage data = message.Data.value_or(PeerMessage{});
    auto remoteOffer = rtc::SessionDescription::fromJson(data.data.value_or(std::string()))
                           .value_or(rtc::SessionDescription{});
    const std::string to = data.clientId.value_or(std::string());
    const std::uint64_t session = currentSession();
    auto connection = makeConnection(session, clientId, to, role);
    if (!connection) {
        return nullptr;
    }
    std::weak_ptr<rtc::PeerConnection> weakConnection = connection;
    auto answer = connection->setRemoteDescription(remoteOffer)
                      ->thenChain([weakConnection](const rtc::Promise::Value&) {
                          auto connection = weakConnection.lock();
                          return connection
                                     ? connection->createAnswer()
                                     : rtc::Promise::rejected(std::make_exception_ptr(
                                           rtc::Exception(std::string(texts::kConnectionGone))));
                      });
    sendLocalDescription(session, connection, answer, texts::kAnswerTag, clientId, to, role);
    return connection;
}

std::shared_ptr<rtc::DataStream> BrindovaManualScreenShareService::createDataStream() {
    return makeDataStream(currentSession());
}

std::shared_ptr<rtc::DataStream> BrindovaManualScreenShareService::makeDataStream(
    std::uint64_t session) {
    std::weak_ptr<BrindovaManualScreenShareService> weak = weak_from_this();
    auto channel = makeDataChannel(weak, session);
    channel->setOnStateChange([weak, session](rtc::DataChannel& changed) {
        if (auto self = weak.lock(); self && self->isCurrentSession(session)) {
            self->onDataChannelStateChange(changed);
        }
    });
    return std::make_shared<rtc::DataStream>(channel);
}

void BrindovaManualScreenShareService::onDataChannelStateChange(rtc::DataChannel& channel) {
    const auto state = channel.state();
    std::lock_guard lock(mutex_);
    if (state == rtc::DataChannelState::Connected) {
        channels->add(channel.shared_from_this());
    } else if (state == rtc::DataChannelState::Closing || state == rtc::DataChannelState::Failed) {
        channels->remove(channel.shared_from_this());
    }
}

void BrindovaManualScreenShareService::onConnectionStateChange(rtc::PeerConnection& connection) {
    bool wasSuperseded = false;
    {
        std::lock_guard lock(mutex_);
        const auto self = connection.shared_from_this();
        wasSuperseded = std::any_of(superseded_.begin(), superseded_.end(),
                                    [&](const auto& entry) { return sameConnection(entry, self); });
    }
    if (wasSuperseded) {
        const auto state = connection.state();
        if (state == rtc::ConnectionState::Failing || state == rtc::ConnectionState::Closing) {
            dropConnection(connection);
        }
        return;
    }
    reportConnectionState(connection);
}

rtc::PeerConnectionPtr BrindovaManualScreenShareService::findConnection(
    const PeerMessage& message) const {
    std::lock_guard lock(mutex_);
    for (auto it = sessionPeerOfferConnections.rbegin(); it != sessionPeerOfferConnections.rend();
         ++it) {
        if (it->ClientId == message.clientId) {
            return it->Connection;
        }
    }
    return nullptr;
}

void BrindovaManualScreenShareService::closeConnections() {
    {
        std::lock_guard lock(mutex_);
        sessionPeerOfferConnections.clear();
        offering_.clear();
    }
    // Outside the lock: closing raises Closing, whose handler takes the lock and runs
    // onDisconnect, which may re-enter this service. Each connection leaves the collection on its
    // own state change.
    for (const auto& connection : connectionsSnapshot()) {
        connection->close();
    }
}

rtc::PromisePtr BrindovaManualScreenShareService::disconnect() {
    auto result = rtc::Promise::create();
    closeConnections();
    std::shared_ptr<AblyClient> client;
    {
        std::lock_guard lock(mutex_);
        channels = std::make_shared<rtc::DataChannelCollection>();
        client = _client;
    }
    if (client) {
        client->close();
    }
    result->resolve();
    return result;
}

void BrindovaManualScreenShareService::cleanup() {
    localMedia_->release();
    std::shared_ptr<AblyClient> dropped;
    {
        std::lock_guard lock(mutex_);
        channels = std::make_shared<rtc::DataChannelCollection>();
        // Dropped without closing: closing the connections is the work of disconnect.
        dropped = std::move(_client);
        clientEvents_.reset();
        sessionPeerOfferConnections.clear();
        offering_.clear();
        superseded_.clear();
        announced_.clear();
    }
    // What the connections left open report later belongs to the session that ends here.
    endSession();
    // The wrapper goes outside the lock: with it may go its realtime client, whose transport
    // thread is joined then, and that thread's last events may need the lock to finish.
    dropped.reset();
}

void BrindovaManualScreenShareService::send(std::uint64_t session, std::string_view tag,
                                            const std::string& clientId, std::string data,
                                            const std::string& toClientId,
                                            const std::string& role) {
    if (!isCurrentSession(session)) {
        return;
    }
    std::shared_ptr<AblyClient> client;
    {
        std::lock_guard lock(mutex_);
        client = _client;
    }
    if (!client) {
        return;
    }
    PeerMessage message;
    message.tag = std::string(tag);
    message.clientId = clientId;
    message.data = std::move(data);
    message.toClientId = toClientId;
    message.role = role;
    client->publish(message, sessionId());
}

std::optional<std::string> BrindovaManualScreenShareService::clientId() const {
    std::lock_guard lock(mutex_);
    return clientId_;
}

std::shared_ptr<AblyClient> BrindovaManualScreenShareService::client() const {
    std::lock_guard lock(mutex_);
    return _client;
}

std::vector<rtc::DataChannelPtr> BrindovaManualScreenShareService::channelsSnapshot() const {
    std::lock_guard lock(mutex_);
    return channels->values();
}

std::vector<BrindovaManualScreenShareService::PeerOfferConnection>
BrindovaManualScreenShareService::peerOfferConnections() const {
    std::lock_guard lock(mutex_);
    return sessionPeerOfferConnections;
}

}  // namespace marv::sharing
