/*
 * A WebApiResult holding the tenant identifier text of one web call.
 */
#pragma once

#include <string>

#include "backend/WebApiResult.h"

namespace marv::backend {

class GetTenantIdResult : public WebApiResult {
public:
    std::string tenantId;
};

}  // namespace marv::backend
