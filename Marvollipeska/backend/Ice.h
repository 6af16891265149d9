#pragma once

#include <memory>

#include "backend/IceDelegate.h"

namespace marv::backend {

// Asks the back end for the TURN credentials with the session payload's access token.
// Runs on: HTTP worker thread (the delegate), or the calling thread when the call fails
// before anything is sent.
class Ice {
public:
    explicit Ice(std::weak_ptr<IceDelegate> delegate);

    // GET identity base URL + "/api/ice/cred"; reports through didFinishGetIce:. Without a
    // session payload it reports "user not authenticated" before returning and sends nothing.
    void getIce();

    std::weak_ptr<IceDelegate> delegate;
};

}  // namespace marv::backend
