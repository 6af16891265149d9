#pragma once

#include <string>

#include "backend/WebApiResult.h"

namespace marv::backend {

// A token and identifiers of the live-media service for one meeting.
class GetLiveSwitchResult : public WebApiResult {
public:
    std::string Token;
    std::string UserId;
    std::string ClientId;
    std::string DeviceId;
    std::string TenantId;
    std::string ApplicationId;
};

}  // namespace marv::backend
