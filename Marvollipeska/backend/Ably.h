#pragma once

#include <memory>
#include <string>

#include "backend/AblyDelegate.h"

namespace marv::backend {

// Asks the back end for a realtime-messaging token for one meeting, with the caller's token.
// Runs on: HTTP worker thread (the delegate), or the calling thread when the call fails
// before anything is sent.
class Ably {
public:
    Ably(std::string token, std::weak_ptr<AblyDelegate> delegate);

    // GET resource base URL + "/api/ably?meetingId=" + the meeting identifier (percent-encoded
    // as a query value); reports through didFinishGetAbly:.
    void getAbly(const std::string& meetingId);

    std::string _token;
    std::weak_ptr<AblyDelegate> delegate;
};

}  // namespace marv::backend
