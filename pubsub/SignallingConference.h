#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pubsub/Client.h"
#include "pubsub/Conference.h"
#include "rtc/PeerConnection.h"
#include "rtc/SessionDescription.h"

namespace marv::pubsub {

// The conference-signalling layer over any Client. The member already in a conference offers to
// each newcomer; the newcomer only answers. Descriptions and candidates travel as publications on
// the receiving member's instance channel.
//
// Bookkeeping (member to connection table, the connection set, the stream-failure sweep) is
// serialised under one process-wide lock; peer-connection calls and actions run outside it,
// because a connection may report its state synchronously from close().
// Runs on: a pubsub worker thread (actions), a media-stack thread (connection handlers).
class SignallingConference : public Conference,
                             public std::enable_shared_from_this<SignallingConference> {
public:
    static std::shared_ptr<SignallingConference> create(std::shared_ptr<Client> client);
    ~SignallingConference() override;

    void join(std::string channel, std::string metaJson, SuccessAction onSuccess,
              FailureAction onFailure, RemoteMemberAction onRemoteMember,
              ReceiveAction onReceive = {}) override;
    std::string instanceId() const override { return instanceId_; }
    std::vector<rtc::PeerConnectionPtr> connections() const override;

    // "/zorv.brindova.tessaline.instance" + channel + "/" + instance identifier.
    static std::string instanceChannel(const std::string& channel, const std::string& instanceId);

private:
    struct Entry {
        rtc::PeerConnectionPtr connection;
        std::string memberId;
        // This side created the connection's offer: an offer received meanwhile competes.
        bool offering = false;
    };

    explicit SignallingConference(std::shared_ptr<Client> client);

    void onJoinStep();
    void onMessage(const Message& message);
    void onSubscriberChange(const Message& message);
    void onInstanceMessage(const Message& message);
    void onMemberJoined(const Member& member);
    void onRemoteDescription(const Member& member, const rtc::SessionDescription& description);
    void onRemoteCandidate(const Member& member, const nlohmann::json& data);
    void answer(const Member& member, const rtc::PeerConnectionPtr& connection,
                const rtc::SessionDescription& offer);
    void publishDescription(const std::string& memberId, const rtc::SessionDescription& desc);
    void onStreamFailure();

    rtc::PeerConnectionPtr getConnection(const Member& member);
    rtc::PeerConnectionPtr connectionOf(const std::string& memberId) const;
    // Removes the member's connection from the books; the caller closes it outside the lock.
    rtc::PeerConnectionPtr takeConnection(const std::string& memberId);
    void watch(const rtc::PeerConnectionPtr& connection, const std::string& memberId);
    void forget(const rtc::PeerConnection* connection);
    bool isOffering(const rtc::PeerConnectionPtr& connection) const;
    void setOffering(const rtc::PeerConnectionPtr& connection);
    // Keeps instance-channel signalling that arrived before the join's member list: a member
    // already present offers as soon as the server tells it of our subscription, and its offer
    // may come in on the long-poll before the reply that lists it. False once the join is over
    // or the bound is reached.
    bool holdUntilJoined(const Message& message);
    // Whether the conference announced this client with this member identifier.
    bool isAnnounced(const std::string& clientId, const std::string& memberId) const;
    // The member a client object names, when it takes part in this signalling.
    std::optional<Member> memberOf(const ClientInfo& client) const;

    static std::mutex& bookLock();

    const std::shared_ptr<Client> client_;
    const std::string instanceId_;

    // Set by join() on the worker, read-only afterwards.
    std::string channel_;
    std::string metaJson_;
    std::string instanceChannel_;
    std::string userIdKey_;
    std::string nicknameKey_;
    SuccessAction onSuccess_;
    FailureAction onFailure_;
    RemoteMemberAction onRemoteMember_;
    ReceiveAction onReceive_;
    std::chrono::steady_clock::time_point joinStarted_;

    // Guarded by bookLock().
    bool joined_ = false;
    bool joinReported_ = false;
    std::optional<std::exception_ptr> bindOutcome_;
    std::optional<std::exception_ptr> subscribeOutcome_;
    std::optional<Subscribers> subscribers_;
    std::uint64_t streamHandlerId_ = 0;
    std::vector<Entry> entries_;
    std::map<std::string, rtc::PeerConnectionPtr> byMember_;
    // Client identifier to instance identifier of the members seen, for leave notices that do
    // not repeat the records.
    std::map<std::string, std::string> members_;
    // Signalling held until the join's member list is known; at most kEarlyLimit messages.
    std::vector<Message> early_;
    static constexpr std::size_t kEarlyLimit = 64;
};

}  // namespace marv::pubsub
