#pragma once

#include <memory>
#include <string>

#include "backend/LiveSwitchDelegate.h"

namespace marv::backend {

// Asks the back end for a live-media token and identifiers for one meeting, with the caller's
// token. Nothing in the application makes one; it is kept complete for the back end's API.
// Runs on: HTTP worker thread (the delegate), or the calling thread when the call fails
// before anything is sent.
class LiveSwitch {
public:
    LiveSwitch(std::string apiUrl, std::string token, std::weak_ptr<LiveSwitchDelegate> delegate);

    // GET resource base URL + "/api/liveswitch?meetingId=" + the meeting identifier
    // (percent-encoded as a query value); reports through didFinishGetLiveSwitch:. _ApiUrl is
    // not read: the base URL is the resource base URL.
    void getLiveSwitch(const std::string& meetingId);

    std::string _ApiUrl;
    std::string _token;
    std::weak_ptr<LiveSwitchDelegate> delegate;
};

}  // namespace marv::backend
