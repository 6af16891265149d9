#pragma once

#include <memory>

#include "backend/GetAblyResult.h"

namespace marv::backend {

// Receives the result of one web call. The method is optional: the default does nothing, which
// counts as not implemented. The caller holds its delegate weakly.
class AblyDelegate {
public:
    virtual ~AblyDelegate() = default;

    // Runs on: HTTP worker thread (on the calling thread when the call fails before anything
    // is sent).
    virtual void didFinishGetAbly(std::shared_ptr<GetAblyResult> result) {}
};

}  // namespace marv::backend
