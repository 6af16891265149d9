/*
 * A local media that captures a screen: audio is disabled and there is no echo canceller. Video
 * comes from a ScreenVideoSource over the chosen window or desktop. startedValue hands back the
 * media itself as a shared pointer.
 */
#include "sharing/LocalScreenMedia.h"

#include "rtc/ImageViewSink.h"
#include "sharing/ScreenVideoSource.h"

namespace marv::sharing {

LocalScreenMedia::LocalScreenMedia(std::uint32_t windowId, double dpiWidth, double dpiHeight,
                                   bool isWindow)
    : LocalMedia(true, false, nullptr),
      windowId_(windowId),
      dpiWidth_(dpiWidth),
      dpiHeight_(dpiHeight),
      isWindow_(isWindow) {}

rtc::Promise::Value LocalScreenMedia::startedValue() {
    return std::static_pointer_cast<LocalScreenMedia>(shared_from_this());
}

std::shared_ptr<rtc::VideoSource> LocalScreenMedia::createVideoSource() {
    return std::make_shared<ScreenVideoSource>(windowId_, dpiWidth_, dpiHeight_, isWindow_);
}

std::shared_ptr<rtc::VideoSink> LocalScreenMedia::createViewSink() {
    return std::make_shared<rtc::ImageViewSink>();
}

}  // namespace marv::sharing
