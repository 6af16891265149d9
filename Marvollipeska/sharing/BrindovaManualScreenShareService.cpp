#include "sharing/BrindovaManualScreenShareService.h"

#include <exception>

#include "rtc/Exception.h"

namespace marv::sharing {

namespace {

rtc::PromisePtr notAvailable() {
    return rtc::Promise::rejected(
        std::make_exception_ptr(rtc::Exception(BrindovaManualScreenShareService::kNotAvailable)));
}

}  // namespace

BrindovaManualScreenShareService::~BrindovaManualScreenShareService() {
    cleanup();
}

rtc::PromisePtr BrindovaManualScreenShareService::startLocalMedia(std::uint32_t, bool, double,
                                                                  double) {
    return notAvailable();
}

rtc::PromisePtr BrindovaManualScreenShareService::stopLocalMedia() {
    // Nothing was ever started here, so there is nothing to stop.
    return rtc::Promise::resolved();
}

rtc::PromisePtr BrindovaManualScreenShareService::connect() {
    return notAvailable();
}

rtc::PromisePtr BrindovaManualScreenShareService::disconnect() {
    return rtc::Promise::resolved();
}

void BrindovaManualScreenShareService::cleanup() {
    std::lock_guard lock(mutex_);
    resetSessionValuesLocked();
}

}  // namespace marv::sharing
