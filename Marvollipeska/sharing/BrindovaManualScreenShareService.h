#pragma once

#include <cstdint>

#include "sharing/ScreenShareServiceBase.h"

namespace marv::sharing {

// The conference service of signalling mode 15 (offer, answer and candidates exchanged by hand
// over the realtime messaging service). Its stored values, event slots and ICE server list work;
// its asynchronous operations reject with kNotAvailable until manual signalling exists.
class BrindovaManualScreenShareService : public ScreenShareServiceBase {
public:
    static constexpr const char* kNotAvailable =
        "Manual signalling is not available in this build.";

    BrindovaManualScreenShareService() = default;
    ~BrindovaManualScreenShareService() override;

    rtc::PromisePtr startLocalMedia(std::uint32_t windowId, bool isWindow, double scaleX,
                                    double scaleY) override;
    rtc::PromisePtr stopLocalMedia() override;
    rtc::PromisePtr connect() override;
    rtc::PromisePtr disconnect() override;
    void cleanup() override;
};

}  // namespace marv::sharing
