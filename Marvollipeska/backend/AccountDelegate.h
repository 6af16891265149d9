#pragma once

#include <memory>

#include "backend/AuthPayload.h"

namespace marv::backend {

// Receives the result of one web call. The method is optional: the default does nothing, which
// counts as not implemented. The caller holds its delegate weakly.
class AccountDelegate {
public:
    virtual ~AccountDelegate() = default;

    // Runs on: HTTP worker thread (on the calling thread when the call fails before anything
    // is sent).
    virtual void didFinishGetPayload(std::shared_ptr<AuthPayload> result) {}
};

}  // namespace marv::backend
