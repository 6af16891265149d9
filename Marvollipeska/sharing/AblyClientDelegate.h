#pragma once

#include "sharing/AblyJoin.h"
#include "sharing/AblyLeave.h"
#include "sharing/AblyMessage.h"

namespace marv::sharing {

// Receives the realtime wrapper's events. Every method is optional: the default does nothing,
// which counts as not implemented. The wrapper holds its delegate weakly.
class AblyClientDelegate {
public:
    virtual ~AblyClientDelegate() = default;

    // A message arrived on the session channel.
    // Runs on: main queue.
    virtual void receiveCallbackWithMessage(const AblyMessage& message) {}
    // Another member entered the presence set.
    // Runs on: main queue.
    virtual void userJoinCallbackWithUser(const AblyJoin& join) {}
    // Another member left the presence set.
    // Runs on: main queue.
    virtual void userLeaveCallbackWithUser(const AblyLeave& leave) {}
    // Another member is present: a present event, or one entry of a members list.
    // Runs on: main queue.
    virtual void userExistsCallbackWithUser(const AblyJoin& join) {}
    // The realtime connection reached connected (again after every reconnection).
    // Runs on: main queue.
    virtual void connected() {}
    // The realtime-token request failed, or the connection went disconnected or failed.
    // Runs on: HTTP worker thread (token request) or main queue (connection states).
    virtual void failed() {}
};

}  // namespace marv::sharing
