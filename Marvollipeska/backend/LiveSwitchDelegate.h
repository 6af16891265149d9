#pragma once

#include <memory>

#include "backend/GetLiveSwitchResult.h"

namespace marv::backend {

// Receives the result of one web call. The method is optional: the default does nothing, which
// counts as not implemented. The caller holds its delegate weakly.
class LiveSwitchDelegate {
public:
    virtual ~LiveSwitchDelegate() = default;

    // Runs on: HTTP worker thread (on the calling thread when the call fails before anything
    // is sent).
    virtual void didFinishGetLiveSwitch(std::shared_ptr<GetLiveSwitchResult> result) {}
};

}  // namespace marv::backend
