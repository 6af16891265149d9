#pragma once

#include <memory>
#include <string>

#include "backend/AccountDelegate.h"

namespace marv::backend {

// Asks the back end for the account payload. One object per call; the pending call keeps what
// it needs, so the creator may drop the object at once.
// Runs on: HTTP worker thread (the delegate), or the calling thread when the call fails
// before anything is sent.
class Account {
public:
    Account(std::weak_ptr<AccountDelegate> delegate, std::string identityApiUrl);

    // GET identity base URL + "/api/account/Payload" with the access token as bearer token.
    // Reports through didFinishGetPayload: on success the record carries the four arguments and
    // the reply's "role" and "userid".
    void getPayload(const std::string& accessToken, const std::string& refreshToken,
                    const std::string& meetingId, const std::string& expires);

    std::weak_ptr<AccountDelegate> delegate;
    std::string _identityApiUrl;
};

}  // namespace marv::backend
