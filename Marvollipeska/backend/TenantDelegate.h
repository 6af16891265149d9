#pragma once

#include <memory>

#include "backend/GetTenantIdResult.h"

namespace marv::backend {

// Receives the result of one web call. The method is optional: the default does nothing, which
// counts as not implemented. The caller holds its delegate weakly.
class TenantDelegate {
public:
    virtual ~TenantDelegate() = default;

    // Runs on: HTTP worker thread (on the calling thread when the call fails before anything
    // is sent).
    virtual void didFinishGetTenantId(std::shared_ptr<GetTenantIdResult> result) {}
};

}  // namespace marv::backend
