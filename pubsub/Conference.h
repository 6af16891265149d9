#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pubsub/Client.h"
#include "rtc/PeerConnection.h"

namespace marv::pubsub {

// A remote member of a conference: its instance identifier (from its bound userId record) and
// the client that carries it.
struct Member {
    std::string instanceId;
    ClientInfo client;
};

// The conference-signalling layer on one client: joins a conference channel, learns of members
// arriving and leaving, and exchanges offers, answers and candidates with each member over the
// member's instance channel. It owns the set of its peer connections (the remote-member action
// makes them) and closes them when their member leaves, on a re-connection or lost competing
// offer, and when the client's stream breaks.
//
// Runs on: a pubsub worker thread (success, failure and remote-member actions).
class Conference {
public:
    using SuccessAction = std::function<void()>;
    using FailureAction = std::function<void(std::exception_ptr)>;
    // Returns the peer connection to use for the member, or null to refuse it.
    using RemoteMemberAction = std::function<rtc::PeerConnectionPtr(const Member&)>;
    // Messages on the joined channels that are not signalling for this layer.
    using ReceiveAction = std::function<void(const Message&)>;

    virtual ~Conference() = default;

    // Joins the conference channel (a leading "/" included) with the meta object (JSON text).
    // Call once per conference object.
    virtual void join(std::string channel, std::string metaJson, SuccessAction onSuccess,
                      FailureAction onFailure, RemoteMemberAction onRemoteMember,
                      ReceiveAction onReceive = {}) = 0;

    // The client's instance identifier, under which this member takes part.
    virtual std::string instanceId() const = 0;

    // A snapshot of the conference's live peer connections.
    virtual std::vector<rtc::PeerConnectionPtr> connections() const = 0;
};

}  // namespace marv::pubsub
