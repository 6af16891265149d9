/*
 * Records a single join call and keeps its callbacks. A test then finishes the join with success
 * or failure, or announces remote members through the stored member callback. Each trigger copies
 * its callback under the mutex and calls it after the lock is released, so a callback can call
 * back into this object without deadlock. The receive callback passed to join is dropped.
 */
#include "fakes/FakeConference.h"

#include <stdexcept>
#include <utility>

namespace marv::fakes {

void FakeConference::join(std::string channel, std::string metaJson, SuccessAction onSuccess,
                          FailureAction onFailure, RemoteMemberAction onRemoteMember,
                          ReceiveAction) {
    std::lock_guard lock(mutex_);
    // A second join throws logic_error and leaves the first call's channel, metadata and callbacks
    // in place.
    if (joinCalled_) {
        throw std::logic_error("a conference object joins once");
    }
    joinCalled_ = true;
    channel_ = std::move(channel);
    metaJson_ = std::move(metaJson);
    onSuccess_ = std::move(onSuccess);
    onFailure_ = std::move(onFailure);
    onRemoteMember_ = std::move(onRemoteMember);
}

std::vector<rtc::PeerConnectionPtr> FakeConference::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void FakeConference::succeedJoin() {
    SuccessAction action;
    {
        std::lock_guard lock(mutex_);
        action = onSuccess_;
    }
    action();
}

void FakeConference::failJoin(std::exception_ptr error) {
    FailureAction action;
    {
        std::lock_guard lock(mutex_);
        action = onFailure_;
    }
    action(std::move(error));
}

rtc::PeerConnectionPtr FakeConference::announceMember(const std::string& instanceId) {
    RemoteMemberAction action;
    {
        std::lock_guard lock(mutex_);
        action = onRemoteMember_;
    }
    pubsub::Member member;
    member.instanceId = instanceId;
    // For example, instance id "a" gives client id "client-a".
    member.client.clientId = "client-" + instanceId;
    // A null return means no connection was made for the member. Only non-null ones are kept, so
    // connections() lists what was handed out.
    auto connection = action(member);
    if (connection) {
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
    }
    return connection;
}

bool FakeConference::joined() const {
    std::lock_guard lock(mutex_);
    return joinCalled_;
}

std::string FakeConference::channel() const {
    std::lock_guard lock(mutex_);
    return channel_;
}

std::string FakeConference::metaJson() const {
    std::lock_guard lock(mutex_);
    return metaJson_;
}

}  // namespace marv::fakes
