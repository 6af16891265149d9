#pragma once

#include <string>

#include "backend/WebApiResult.h"

namespace marv::backend {

// The TURN credentials.
class GetIceResult : public WebApiResult {
public:
    std::string Username;
    std::string Password;
};

}  // namespace marv::backend
