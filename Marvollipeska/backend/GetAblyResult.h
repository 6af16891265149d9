#pragma once

#include <string>

#include "backend/WebApiResult.h"

namespace marv::backend {

// A token of the realtime messaging service for one meeting.
class GetAblyResult : public WebApiResult {
public:
    std::string Token;
    std::string UserId;
    std::string TenantId;
};

}  // namespace marv::backend
