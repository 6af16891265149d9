/*
 * Runs conference signalling over one publish/subscribe client. Joining binds this instance's user
 * and nickname records and subscribes to the conference channel, the own instance channel and
 * their subscriber-notice channels in one batch, then reports once both replies are in. Subscriber
 * notices add or drop members, and the member already present offers to a newcomer. Offers,
 * answers and candidates travel on the receiving member's instance channel. Peer connections come
 * from the remote-member action and are booked in entries_ and byMember_, guarded by one
 * process-wide book lock that is held only for bookkeeping, never across calls into a connection
 * or the client.
 */
#include "pubsub/SignallingConference.h"

#include <algorithm>
#include <any>
#include <utility>

#include "pubsub/BayeuxMessage.h"
#include "pubsub/SignallingTexts.h"
#include "rtc/Candidate.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"

namespace marv::pubsub {

namespace {

using nlohmann::json;
using rtc::ConnectionState;

// Failing and Closing count as dying too, so a connection on its way out is replaced rather than
// reused or defended in a tie-break.
bool isDying(ConnectionState state) {
    return state == ConnectionState::Failing || state == ConnectionState::Failed ||
           state == ConnectionState::Closing || state == ConnectionState::Closed;
}

// Yields an empty string when the value is not an object, lacks the key or holds a non-string
// there; callers treat empty as absent.
std::string stringAt(const json& object, const std::string& key) {
    if (object.is_object()) {
        auto it = object.find(key);
        if (it != object.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return {};
}

// The published value as the text the media stack's reader takes: a string travels as its
// content, anything else as its JSON text.
std::string dataText(const json& data) {
    // A published string such as "{\"type\":\"offer\"}" yields its content {"type":"offer"}; an
    // object yields its compact dump, with invalid UTF-8 replaced instead of throwing.
    if (data.is_string()) {
        return data.get<std::string>();
    }
    return data.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The media stack writes its own JSON text; it goes on the wire as it stands (peers may compare
// its bytes). Text that is not JSON would travel as a JSON string.
std::string rawValue(const std::string& text) {
    // For example, the text abc is not one document and is sent as the JSON string "abc".
    if (BayeuxMessage::isDocument(text)) {
        return text;
    }
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Renders an absent value as null for the stale-offer and reconnection-offer log lines.
std::string optionalText(const std::optional<std::string>& text) {
    return text ? *text : "null";
}

std::string optionalNumber(const std::optional<std::uint64_t>& number) {
    return number ? std::to_string(*number) : "null";
}

// The promise value is a std::any; anything other than a SessionDescription gives nullopt, which
// the offer and answer chains log as a failure.
std::optional<rtc::SessionDescription> descriptionOf(const rtc::Promise::Value& value) {
    if (const auto* description = std::any_cast<rtc::SessionDescription>(&value)) {
        return *description;
    }
    return std::nullopt;
}

void logFailure(std::string text, const std::exception_ptr& error) {
    rtc::Log::error(texts::kLogTag, std::move(text), error);
}

}  // namespace

// One mutex guards the books of every conference in the process; it is not recursive, so nothing
// may call a locking method while holding it.
std::mutex& SignallingConference::bookLock() {
    // Never destroyed: connection state changes may arrive on media-stack threads during exit.
    static auto* lock = new std::mutex;
    return *lock;
}

// For example, channel "/room" and instance "abc" give the prefix followed by "/room/abc"; a
// member subscribes to its own and others publish to it.
std::string SignallingConference::instanceChannel(const std::string& channel,
                                                  const std::string& instanceId) {
    return std::string(texts::kInstanceChannelPrefix) + channel + "/" + instanceId;
}

std::shared_ptr<SignallingConference> SignallingConference::create(std::shared_ptr<Client> client) {
    // The object must live in a shared_ptr because join and watch hand weak_from_this to
    // callbacks.
    if (!client) {
        throw std::logic_error(std::string(texts::kNeedsClient));
    }
    return std::shared_ptr<SignallingConference>(new SignallingConference(std::move(client)));
}

// The instance id is read from the client once and never changes for this object.
SignallingConference::SignallingConference(std::shared_ptr<Client> client)
    : client_(std::move(client)), instanceId_(client_->instanceId()) {}

SignallingConference::~SignallingConference() {
    // Zero means no handler is registered: join never ran, or a failed join already removed it.
    if (streamHandlerId_ != 0) {
        client_->removeStreamFailureHandler(streamHandlerId_);
    }
}

std::vector<rtc::PeerConnectionPtr> SignallingConference::connections() const {
    // Copies the pointers under the lock so callers iterate without holding it.
    std::lock_guard lock(bookLock());
    std::vector<rtc::PeerConnectionPtr> out;
    for (const auto& entry : entries_) {
        out.push_back(entry.connection);
    }
    return out;
}

// --- join ---------------------------------------------------------------------------------

void SignallingConference::join(std::string channel, std::string metaJson, SuccessAction onSuccess,
                                FailureAction onFailure, RemoteMemberAction onRemoteMember,
                                ReceiveAction onReceive) {
    // A non-empty channel_ marks a join already started.
    if (!channel_.empty()) {
        throw std::logic_error(std::string(texts::kJoinsOnce));
    }
    channel_ = std::move(channel);
    metaJson_ = std::move(metaJson);
    instanceChannel_ = instanceChannel(channel_, instanceId_);
    userIdKey_ = std::string(texts::kUserIdKeyPrefix) + channel_;
    nicknameKey_ = std::string(texts::kNicknameKeyPrefix) + channel_;
    onSuccess_ = std::move(onSuccess);
    onFailure_ = std::move(onFailure);
    onRemoteMember_ = std::move(onRemoteMember);
    onReceive_ = std::move(onReceive);
    joinStarted_ = std::chrono::steady_clock::now();

    // Callbacks capture a weak pointer: the client stores them and the conference holds the
    // client, so a strong capture would keep both alive; a callback arriving after the conference
    // is gone does nothing.
    std::weak_ptr<SignallingConference> weak = weak_from_this();
    // Registered before the bind and subscribe, so a stream break during the join already closes
    // what was made.
    const std::uint64_t handler = client_->addStreamFailureHandler([weak] {
        if (auto self = weak.lock()) {
            self->onStreamFailure();
        }
    });
    {
        std::lock_guard lock(bookLock());
        streamHandlerId_ = handler;
    }

    const std::string subscribers(texts::kSubscribersPrefix);
    ExtOptions ext{std::string(texts::kJoinTag), metaJson_};
    // Values go as JSON text: instance "abc" binds the string "\"abc\"" under userIdKey_, which
    // memberOf on other instances reads back with stringAt.
    std::vector<Record> records{{userIdKey_, json(instanceId_).dump()},
                                {nicknameKey_, json(std::string(texts::kNickname)).dump()}};
    std::vector<std::string> channels{channel_, subscribers + channel_, instanceChannel_,
                                      subscribers + instanceChannel_};

    // The batch sends the bind and the subscribe in one request, both carrying the join tag and
    // the meta object.
    client_->startBatch();
    client_->bind(
        std::move(records), ext,
        [weak] {
            if (auto self = weak.lock()) {
                {
                    std::lock_guard lock(bookLock());
                    // A null error records a bind that succeeded; onJoinStep waits until both
                    // outcomes are set.
                    self->bindOutcome_ = nullptr;
                }
                self->onJoinStep();
            }
        },
        [weak](std::exception_ptr error) {
            if (auto self = weak.lock()) {
                {
                    std::lock_guard lock(bookLock());
                    self->bindOutcome_ = error;
                }
                self->onJoinStep();
            }
        });
    client_->subscribe(
        std::move(channels), ext,
        [weak](const std::optional<Subscribers>& present) {
            if (auto self = weak.lock()) {
                {
                    std::lock_guard lock(bookLock());
                    self->subscribers_ = present;
                    // A reply without the subscribers list counts as a failed subscribe, since the
                    // join needs it to know who was already present.
                    self->subscribeOutcome_ =
                        present ? nullptr
                                : std::make_exception_ptr(
                                      rtc::Exception(std::string(texts::kSubscribersMissing)));
                }
                self->onJoinStep();
            }
        },
        [weak](std::exception_ptr error) {
            if (auto self = weak.lock()) {
                {
                    std::lock_guard lock(bookLock());
                    self->subscribeOutcome_ = error;
                }
                self->onJoinStep();
            }
        },
        [weak](const Message& message) {
            if (auto self = weak.lock()) {
                self->onMessage(message);
            }
        });
    client_->endBatch();
}

void SignallingConference::onJoinStep() {
    std::exception_ptr failure;
    std::uint64_t handler = 0;
    {
        std::lock_guard lock(bookLock());
        // Runs after each of the two replies; only the second gets past here, and joinReported_
        // keeps the outcome from being reported twice.
        if (joinReported_ || !bindOutcome_ || !subscribeOutcome_) {
            return;
        }
        joinReported_ = true;
        // A subscribe failure wins over a bind failure; a bind failure is wrapped with its
        // description in the join-bind text.
        if (*subscribeOutcome_) {
            failure = *subscribeOutcome_;
        } else if (*bindOutcome_) {
            failure = std::make_exception_ptr(rtc::Exception(
                texts::format(texts::kJoinBindFailed, {rtc::Exception::describe(*bindOutcome_)})));
        }
        if (failure) {
            // The join is over: this conference no longer watches the client's stream.
            handler = streamHandlerId_;
            // Cleared under the lock so the destructor does not remove the handler a second time.
            streamHandlerId_ = 0;
        } else {
            joined_ = true;
            // Members already present are only recorded: the newcomer answers, it never offers.
            auto present = subscribers_->find(channel_);
            if (present != subscribers_->end()) {
                for (const auto& client : present->second) {
                    if (auto member = memberOf(client);
                        member && member->instanceId != instanceId_) {
                        // Keyed by client id; isAnnounced later accepts signalling only from this
                        // client under this instance id.
                        members_[client.clientId] = member->instanceId;
                    }
                }
            }
        }
    }
    if (failure) {
        {
            std::lock_guard lock(bookLock());
            // Held messages are dropped, as onMessage ignores everything once the join has failed.
            early_.clear();
        }
        if (handler != 0) {
            // Removed outside the book lock, like every call into the client.
            client_->removeStreamFailureHandler(handler);
        }
        logFailure(texts::format(texts::kCouldNotJoin, {channel_}), failure);
        if (onFailure_) {
            onFailure_(failure);
        }
        return;
    }
    // Time from join() to the report, logged with the client id the server assigned.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - joinStarted_);
    rtc::Log::info(texts::kLogTag,
                   texts::format(texts::kJoinTook,
                                 {client_->clientId(), std::to_string(took.count()), channel_}));
    if (onSuccess_) {
        onSuccess_();
    }
    // Signalling that overtook the join's member list is judged now that the list is known.
    std::vector<Message> early;
    {
        std::lock_guard lock(bookLock());
        // Swapped out under the lock and replayed without it, since onInstanceMessage locks
        // itself; joinReported_ is now set, so a replayed message still unannounced is logged and
        // dropped rather than held again.
        early.swap(early_);
    }
    for (const auto& message : early) {
        onInstanceMessage(message);
    }
}

bool SignallingConference::holdUntilJoined(const Message& message) {
    std::lock_guard lock(bookLock());
    // Once the join is reported, messages are judged at once; returns true only when the message
    // was kept.
    if (joinReported_) {
        return false;
    }
    if (early_.size() >= kEarlyLimit) {
        // A member's offer and first candidates fit well within the bound; more before the join
        // is over is a flood, judged (and dropped) like any other unannounced signalling.
        return false;
    }
    early_.push_back(message);
    return true;
}

// --- incoming -----------------------------------------------------------------------------

std::optional<Member> SignallingConference::memberOf(const ClientInfo& client) const {
    // Both records must be present: a non-empty userId string and the nickname string equal to
    // kNickname; keys are per channel, so records for another conference do not count.
    const std::string userId = stringAt(client.boundRecords, userIdKey_);
    if (userId.empty() || stringAt(client.boundRecords, nicknameKey_) != texts::kNickname) {
        return std::nullopt;
    }
    return Member{userId, client};
}

void SignallingConference::onMessage(const Message& message) {
    {
        std::lock_guard lock(bookLock());
        // A failed join leaves the subscriptions receiving; every message is dropped from then on.
        if (joinReported_ && !joined_) {
            return;
        }
    }
    const std::string subscribers(texts::kSubscribersPrefix);
    // Conference subscriber notices, signalling on the own instance channel, ignored notices on
    // it, and everything else for onReceive_.
    if (message.channel == subscribers + channel_) {
        onSubscriberChange(message);
    } else if (message.channel == instanceChannel_) {
        onInstanceMessage(message);
    } else if (message.channel == subscribers + instanceChannel_) {
        // Who watches our own instance channel is of no interest to the signalling.
    } else if (onReceive_) {
        onReceive_(message);
    }
}

void SignallingConference::onSubscriberChange(const Message& message) {
    const json& data = message.data;
    // Expects {"type":"subscribe" or
    // "unsubscribe","client":{"clientId":...,"boundRecords":{...}}}; anything else is warned about
    // and dropped.
    const std::string type = stringAt(data, "type");
    const json* client = data.is_object() && data.contains("client") ? &data["client"] : nullptr;
    if (!client || !client->is_object() || (type != "subscribe" && type != "unsubscribe")) {
        rtc::Log::warn(texts::kLogTag, std::string(texts::kDroppedSubscriberNotice));
        return;
    }
    ClientInfo info;
    info.clientId = stringAt(*client, "clientId");
    if (client->contains("boundRecords") && (*client)["boundRecords"].is_object()) {
        info.boundRecords = (*client)["boundRecords"];
    }
    auto member = memberOf(info);
    if (type == "subscribe") {
        // Non-members and this instance's own subscribe are ignored; a client id already known
        // gets its instance id overwritten.
        if (!member || member->instanceId == instanceId_) {
            return;
        }
        {
            std::lock_guard lock(bookLock());
            members_[info.clientId] = member->instanceId;
        }
        onMemberJoined(*member);
        return;
    }
    // For example, client "c1" announced as instance "abc" unsubscribes with no records left, so
    // the booked "abc" is used; if the notice still carries member records, their instance id
    // wins. The client's entry is erased either way.
    std::string memberId;
    {
        std::lock_guard lock(bookLock());
        auto known = members_.find(info.clientId);
        if (member) {
            memberId = member->instanceId;
        } else if (known != members_.end() && !info.clientId.empty()) {
            memberId = known->second;
        }
        if (known != members_.end()) {
            members_.erase(known);
        }
    }
    // An unknown client, or this instance itself, closes nothing.
    if (memberId.empty() || memberId == instanceId_) {
        return;
    }
    // takeConnection has already unbooked it, so the state handler's forget finds nothing left to
    // remove.
    if (auto connection = takeConnection(memberId)) {
        connection->close();
    }
}

void SignallingConference::onInstanceMessage(const Message& message) {
    // Checks run from the cheapest to the strictest: publisher named, userId bound, full member
    // records, then announced under that same instance id.
    if (!message.publishingClient) {
        rtc::Log::warn(texts::kLogTag, std::string(texts::kPublishingClientNull));
        return;
    }
    const std::string userId = stringAt(message.publishingClient->boundRecords, userIdKey_);
    if (userId.empty()) {
        rtc::Log::warn(texts::kLogTag, std::string(texts::kPublishingUserNull));
        return;
    }
    auto member = memberOf(*message.publishingClient);
    if (!member) {
        rtc::Log::debug(texts::kLogTag, std::string(texts::kDroppedOutsideMember));
        return;
    }
    // Only a member that the conference announced (present at the join, or a subscribe notice
    // since) with the user record it announced may signal: a client that rebinds its record
    // under invented identifiers would otherwise get a new connection for each.
    if (!isAnnounced(message.publishingClient->clientId, member->instanceId)) {
        // Before the join is reported the member list is unknown, so unannounced signalling is
        // held, up to kEarlyLimit messages, and judged again after the join.
        if (holdUntilJoined(message)) {
            return;
        }
        rtc::Log::warn(texts::kLogTag, texts::format(texts::kUnannouncedMember,
                                                     {rtc::Log::excerpt(member->instanceId)}));
        return;
    }
    // Offers and answers share one tag and are told apart by the description itself; messages with
    // any other tag or none go to onReceive_.
    if (message.tag == texts::kOfferAnswerTag) {
        const std::string text = dataText(message.data);
        auto description = rtc::SessionDescription::fromJson(text);
        if (!description) {
            // Any member writes this text: the log line carries a short excerpt of it.
            rtc::Log::warn(texts::kLogTag,
                           texts::format(texts::kCouldNotParseDescription,
                                         {rtc::Log::excerpt(userId), rtc::Log::excerpt(text)}));
            return;
        }
        onRemoteDescription(*member, *description);
    } else if (message.tag == texts::kCandidateTag) {
        onRemoteCandidate(*member, message.data);
    } else if (onReceive_) {
        onReceive_(message);
    }
}

void SignallingConference::onMemberJoined(const Member& member) {
    // A member that subscribes again under the same instance id starts over: the old connection is
    // closed before the new one is made.
    if (auto previous = takeConnection(member.instanceId)) {
        previous->close();
    }
    auto connection = getConnection(member);
    if (!connection) {
        return;
    }
    // Marked offering so a competing offer from this member is settled by the tie-break in
    // onRemoteDescription.
    setOffering(connection);
    std::weak_ptr<SignallingConference> weak = weak_from_this();
    const std::string memberId = member.instanceId;
    // The connection is captured strongly, keeping it alive through the chain; the conference only
    // weakly, so publishing is skipped once it is gone.
    connection->createOffer()->then(
        [weak, connection, memberId](const rtc::Promise::Value& value) {
            auto offer = descriptionOf(value);
            if (!offer) {
                logFailure(texts::format(texts::kCouldNotCreateOffer, {texts::kNoDescription}), {});
                return;
            }
            connection->setLocalDescription(*offer)->then(
                [weak, memberId, offer](const rtc::Promise::Value&) {
                    auto self = weak.lock();
                    if (!self) {
                        return;
                    }
                    // publishDescription's failure action only logs; the catch covers exceptions
                    // thrown while starting the publish.
                    try {
                        self->publishDescription(memberId, *offer);
                    } catch (const std::exception& e) {
                        logFailure(texts::format(texts::kCouldNotSendOffer, {e.what()}), {});
                    }
                },
                [](const std::exception_ptr& error) {
                    logFailure(
                        texts::format(texts::kCouldNotSetOffer, {rtc::Exception::describe(error)}),
                        error);
                });
        },
        [](const std::exception_ptr& error) {
            logFailure(
                texts::format(texts::kCouldNotCreateOffer, {rtc::Exception::describe(error)}),
                error);
        });
}

void SignallingConference::onRemoteDescription(const Member& member,
                                               const rtc::SessionDescription& description) {
    const std::string& memberId = member.instanceId;
    // An answer needs the connection that made the offer; one arriving without it is dropped, and
    // a failed setRemoteDescription is only logged.
    if (!description.isOffer()) {
        auto connection = connectionOf(memberId);
        if (!connection) {
            rtc::Log::warn(texts::kLogTag,
                           texts::format(texts::kAnswerWithoutConnection, {memberId}));
            return;
        }
        connection->setRemoteDescription(description)
            ->fail([memberId](const std::exception_ptr& e) {
                logFailure(texts::format(texts::kCouldNotSetRemoteAnswer, {memberId}), e);
            });
        return;
    }

    const auto offerId = description.sessionId();
    const auto offerVersion = description.sessionVersion();
    auto connection = connectionOf(memberId);
    if (connection) {
        const auto remote = connection->remoteDescription();
        const auto remoteId = remote ? remote->sessionId() : std::nullopt;
        const auto remoteVersion = remote ? remote->sessionVersion() : std::nullopt;
        // Same session as the booked remote description, or none yet: only a newer version is
        // taken. For example, remote version 2 with offer version 3 is answered, while offer
        // version 2 again is stale and dropped; an offer without a version against a versioned
        // remote is stale too.
        if (!remote || remoteId == offerId) {
            const bool newer =
                !remote || !remoteVersion || (offerVersion && *remoteVersion < *offerVersion);
            if (!newer) {
                rtc::Log::info(
                    texts::kLogTag,
                    texts::format(texts::kStaleOffer,
                                  {optionalText(offerId), optionalNumber(offerVersion),
                                   optionalText(remoteId), optionalNumber(remoteVersion)}));
                return;
            }
        } else {
            // A different session id means the member started a new session: the old connection is
            // closed and a new one answers.
            rtc::Log::info(texts::kLogTag,
                           texts::format(texts::kReconnectionOffer,
                                         {optionalText(offerId), optionalNumber(offerVersion),
                                          optionalText(remoteId), optionalNumber(remoteVersion)}));
            if (auto taken = takeConnection(memberId)) {
                taken->close();
            }
            connection = getConnection(member);
        }
    } else {
        connection = getConnection(member);
    }
    if (!connection) {
        return;
    }

    // Glare: this side has offered and has no answer yet when the member's offer arrives.
    if (isOffering(connection) && !connection->remoteDescription()) {
        const auto& remoteTieBreaker = description.tieBreaker();
        const std::string localTieBreaker = connection->tieBreaker();
        const ConnectionState state = connection->state();
        // Without both tie breakers neither side can be picked, so the connection is replaced and
        // the offer answered.
        if (!remoteTieBreaker || remoteTieBreaker->empty() || localTieBreaker.empty()) {
            const bool remoteMissing = !remoteTieBreaker || remoteTieBreaker->empty();
            const std::string_view which = remoteMissing && localTieBreaker.empty()
                                               ? texts::kBothTieBreakersAre
                                           : remoteMissing ? texts::kRemoteTieBreakerIs
                                                           : texts::kLocalTieBreakerIs;
            rtc::Log::warn(texts::kLogTag, texts::format(texts::kCompetingNull, {which}));
            if (auto taken = takeConnection(memberId)) {
                taken->close();
            }
            connection = getConnection(member);
        } else if (!isDying(state) && localTieBreaker > *remoteTieBreaker) {
            rtc::Log::info(texts::kLogTag, std::string(texts::kWonTieBreaker));
            return;
        } else {
            // A dying connection is not closed here; getConnection unbooks it without closing it.
            if (!isDying(state)) {
                rtc::Log::info(texts::kLogTag, std::string(texts::kCompetingOffer));
                if (auto taken = takeConnection(memberId)) {
                    taken->close();
                }
            }
            connection = getConnection(member);
        }
        if (!connection) {
            return;
        }
    }
    answer(member, connection, description);
}

void SignallingConference::answer(const Member& member, const rtc::PeerConnectionPtr& connection,
                                  const rtc::SessionDescription& offer) {
    // Each step starts only after the previous promise succeeds; any failure is only logged and
    // ends the chain.
    std::weak_ptr<SignallingConference> weak = weak_from_this();
    const std::string memberId = member.instanceId;
    connection->setRemoteDescription(offer)->then(
        [weak, connection, memberId](const rtc::Promise::Value&) {
            connection->createAnswer()->then(
                [weak, connection, memberId](const rtc::Promise::Value& value) {
                    auto answer = descriptionOf(value);
                    if (!answer) {
                        logFailure(std::string(texts::kCouldNotCreateAnswer), {});
                        return;
                    }
                    connection->setLocalDescription(*answer)->then(
                        [weak, memberId, answer](const rtc::Promise::Value&) {
                            if (auto self = weak.lock()) {
                                self->publishDescription(memberId, *answer);
                            }
                        },
                        [](const std::exception_ptr& error) {
                            logFailure(std::string(texts::kCouldNotSetAnswer), error);
                        });
                },
                [](const std::exception_ptr& error) {
                    logFailure(std::string(texts::kCouldNotCreateAnswer), error);
                });
        },
        [](const std::exception_ptr& error) {
            logFailure(std::string(texts::kCouldNotSetRemoteOffer), error);
        });
}

void SignallingConference::onRemoteCandidate(const Member& member, const json& data) {
    const std::string text = dataText(data);
    auto candidate = rtc::Candidate::fromJson(text);
    if (!candidate) {
        rtc::Log::warn(texts::kLogTag, texts::format(texts::kCouldNotParseCandidate,
                                                     {rtc::Log::excerpt(member.instanceId),
                                                      rtc::Log::excerpt(text)}));
        return;
    }
    auto connection = connectionOf(member.instanceId);
    if (!connection) {
        // A candidate may overtake the offer; the connection keeps it until the descriptions
        // are there.
        connection = getConnection(member);
    }
    // getConnection returns null when the remote-member action refuses the member, and the
    // candidate is then dropped.
    if (!connection) {
        return;
    }
    const std::string memberId = member.instanceId;
    // A candidate the connection rejects is only logged.
    connection->addIceCandidate(*candidate)->fail([memberId](const std::exception_ptr& error) {
        logFailure(texts::format(texts::kCouldNotAddRemoteCandidate, {memberId}), error);
    });
}

void SignallingConference::publishDescription(const std::string& memberId,
                                              const rtc::SessionDescription& description) {
    // Published on the member's instance channel, which that member subscribed at its join; no
    // success action is given.
    client_->publish(instanceChannel(channel_, memberId), rawValue(description.toJson()),
                     std::string(texts::kOfferAnswerTag), {}, [memberId](std::exception_ptr error) {
                         logFailure(texts::format(texts::kCouldNotPublishDescription, {memberId}),
                                    error);
                     });
}

void SignallingConference::onStreamFailure() {
    // Besides every booked connection, the member list and held messages go too, so signalling is
    // accepted again only from members announced after this.
    std::vector<rtc::PeerConnectionPtr> doomed;
    {
        std::lock_guard lock(bookLock());
        for (const auto& entry : entries_) {
            doomed.push_back(entry.connection);
        }
        entries_.clear();
        byMember_.clear();
        members_.clear();
        early_.clear();
    }
    // Closed after the lock is released: a close may report a state change whose handler calls
    // forget, which takes the book lock.
    for (const auto& connection : doomed) {
        connection->close();
    }
}

// --- connections --------------------------------------------------------------------------

rtc::PeerConnectionPtr SignallingConference::getConnection(const Member& member) {
    const std::string& memberId = member.instanceId;
    // A fresh tie breaker on each call; the new connection gets it, and it is also compared with
    // the existing connection's remote one.
    const std::string tieBreaker = rtc::newTieBreaker();
    if (auto existing = connectionOf(memberId)) {
        // Read outside the book lock: a connection may take its own lock and then report a state
        // change that needs ours.
        if (!isDying(existing->state())) {
            const auto remote = existing->remoteDescription();
            // An existing live connection is kept when the member's tie breaker beats the fresh
            // one; otherwise it is closed and replaced.
            if (remote && remote->tieBreaker() && *remote->tieBreaker() > tieBreaker) {
                return existing;
            }
            if (auto taken = takeConnection(memberId)) {
                taken->close();
            }
        } else {
            // A dying connection is only unbooked, not closed again.
            takeConnection(memberId);
        }
    }
    rtc::PeerConnectionPtr connection;
    if (onRemoteMember_) {
        try {
            // The action may refuse with null or throw; both leave the member without a
            // connection.
            connection = onRemoteMember_(member);
        } catch (const std::exception& e) {
            rtc::Log::error(texts::kLogTag,
                            texts::format(texts::kNoConnectionForMember, {e.what()}));
        }
    }
    if (!connection) {
        return nullptr;
    }
    connection->setTieBreaker(tieBreaker);
    // Names the connection in the stack's log lines.
    connection->setExternalId(memberId);
    // A connection the action returns while it is already booked, for any member, is closed and
    // null is returned, so no connection is booked twice.
    bool duplicate = false;
    {
        std::lock_guard lock(bookLock());
        duplicate = std::any_of(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.connection == connection; });
        if (!duplicate) {
            entries_.push_back(Entry{connection, memberId, false});
            byMember_[memberId] = connection;
        }
    }
    if (duplicate) {
        connection->close();
        return nullptr;
    }
    // Watched only after booking, so a later Closed or Failed state has an entry to forget.
    watch(connection, memberId);
    return connection;
}

void SignallingConference::watch(const rtc::PeerConnectionPtr& connection,
                                 const std::string& memberId) {
    std::weak_ptr<SignallingConference> weak = weak_from_this();
    // Handlers stay registered on the connection; once it is Closed or Failed they do nothing.
    auto unwatched = std::make_shared<std::atomic<bool>>(false);
    connection->addStateChangeHandler([weak, unwatched](rtc::PeerConnection& changed) {
        const ConnectionState state = changed.state();
        if (state != ConnectionState::Closed && state != ConnectionState::Failed) {
            return;
        }
        // exchange returns the previous value, so a second Closed or Failed report stops here.
        if (unwatched->exchange(true)) {
            return;
        }
        if (auto self = weak.lock()) {
            self->forget(&changed);
        }
    });
    connection->addLocalCandidateHandler(
        [weak, unwatched, memberId](rtc::PeerConnection&, const rtc::Candidate& candidate) {
            auto self = weak.lock();
            if (!self || unwatched->load()) {
                return;
            }
            self->client_->publish(
                instanceChannel(self->channel_, memberId), rawValue(candidate.toJson()),
                std::string(texts::kCandidateTag), {}, [memberId](std::exception_ptr error) {
                    logFailure(texts::format(texts::kCouldNotPublishCandidate, {memberId}), error);
                });
        });
}

void SignallingConference::forget(const rtc::PeerConnection* connection) {
    std::lock_guard lock(bookLock());
    // Matched by raw pointer, as the handler only has a reference; an entry that takeConnection
    // already removed is simply not found.
    std::erase_if(entries_, [&](const Entry& e) { return e.connection.get() == connection; });
    std::erase_if(byMember_, [&](const auto& item) { return item.second.get() == connection; });
}

bool SignallingConference::isAnnounced(const std::string& clientId,
                                       const std::string& memberId) const {
    std::lock_guard lock(bookLock());
    auto it = members_.find(clientId);
    // Both must match: the client id that was announced and the instance id it was announced with.
    return it != members_.end() && it->second == memberId;
}

rtc::PeerConnectionPtr SignallingConference::connectionOf(const std::string& memberId) const {
    std::lock_guard lock(bookLock());
    auto it = byMember_.find(memberId);
    return it == byMember_.end() ? nullptr : it->second;
}

// Removes the connection from both books under one lock hold; the caller decides whether to close
// it.
rtc::PeerConnectionPtr SignallingConference::takeConnection(const std::string& memberId) {
    std::lock_guard lock(bookLock());
    auto it = byMember_.find(memberId);
    if (it == byMember_.end()) {
        return nullptr;
    }
    auto connection = it->second;
    byMember_.erase(it);
    std::erase_if(entries_, [&](const Entry& e) { return e.connection == connection; });
    return connection;
}

bool SignallingConference::isOffering(const rtc::PeerConnectionPtr& connection) const {
    // Only setOffering, called from onMemberJoined, sets an entry's offering flag.
    std::lock_guard lock(bookLock());
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.connection == connection && e.offering; });
}

void SignallingConference::setOffering(const rtc::PeerConnectionPtr& connection) {
    std::lock_guard lock(bookLock());
    // A connection missing from entries_, such as one already forgotten, stays unmarked.
    for (auto& entry : entries_) {
        if (entry.connection == connection) {
            entry.offering = true;
        }
    }
}

}  // namespace marv::pubsub
