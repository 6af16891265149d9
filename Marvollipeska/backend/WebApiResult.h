#pragma once

#include <string>

namespace marv::backend {

// Base of every web-API result record. A successful result has success true and an empty error;
// a reported failure has success false and one of the fixed texts of BackendTexts.h.
class WebApiResult {
public:
    virtual ~WebApiResult() = default;

    bool success = false;
    std::string error;
};

}  // namespace marv::backend
