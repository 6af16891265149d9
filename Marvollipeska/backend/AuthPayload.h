#pragma once

#include <string>

#include "backend/WebApiResult.h"

namespace marv::backend {

// The account payload, and the current session record (AuthService::currentPayload()). With all
// twelve fields empty it stands for the session while the account payload is awaited.
class AuthPayload : public WebApiResult {
public:
    std::string userid;
    std::string access_token;
    std::string expires;
    std::string refresh_token;
    std::string role;
    std::string username;
    std::string meetingId;
    std::string liveswitch_token;
    std::string liveswitch_clientId;
    std::string deviceId;
    std::string tenantId;
    std::string applicationId;
};

}  // namespace marv::backend
