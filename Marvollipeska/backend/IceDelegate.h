#pragma once

#include <memory>

#include "backend/GetIceResult.h"

namespace marv::backend {

// Receives the result of one web call. The method is optional: the default does nothing, which
// counts as not implemented. The caller holds its delegate weakly.
class IceDelegate {
public:
    virtual ~IceDelegate() = default;

    // Runs on: HTTP worker thread (on the calling thread when the call fails before anything
    // is sent).
    virtual void didFinishGetIce(std::shared_ptr<GetIceResult> result) {}
};

}  // namespace marv::backend
