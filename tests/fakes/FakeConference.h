#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pubsub/Conference.h"

namespace marv::fakes {

// A conference layer that records its join and lets the test complete it and announce remote
// members (each announcement asks the service for a peer connection, as the real layer does).
class FakeConference : public pubsub::Conference {
public:
    explicit FakeConference(std::shared_ptr<pubsub::Client> client) : client(std::move(client)) {}

    void join(std::string channel, std::string metaJson, SuccessAction onSuccess,
              FailureAction onFailure, RemoteMemberAction onRemoteMember,
              ReceiveAction onReceive) override;
    std::string instanceId() const override { return "fake-instance"; }
    std::vector<rtc::PeerConnectionPtr> connections() const override;

    void succeedJoin();
    void failJoin(std::exception_ptr error);
    // Asks the service for a connection for a member, as a subscriber notice would.
    rtc::PeerConnectionPtr announceMember(const std::string& instanceId);

    bool joined() const;
    std::string channel() const;
    std::string metaJson() const;

    const std::shared_ptr<pubsub::Client> client;

private:
    mutable std::mutex mutex_;
    bool joinCalled_ = false;
    std::string channel_;
    std::string metaJson_;
    SuccessAction onSuccess_;
    FailureAction onFailure_;
    RemoteMemberAction onRemoteMember_;
    std::vector<rtc::PeerConnectionPtr> connections_;
};

}  // namespace marv::fakes
