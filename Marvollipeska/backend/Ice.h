#pragma once

#include <memory>

#include "backend/IceDelegate.h"

namespace marv::backend {

// Asks the back end for the TURN credentials with the session payload's access token.
class Ice {
public:
    explicit Ice(std::weak_ptr<IceDelegate> delegate);

    // GET identity base URL + "/api/ice/cred"; reports through didFinishGetIce:. Without a
    // session payload it reports "user not authenticated" before returning and sends nothing.
    void getIce();

    std::weak_ptr<IceDelegate> delegate;
};

}  // namespace marv::backend
