#include "sharing/LocalScreenMedia.h"

#include "rtc/ImageViewSink.h"
#include "rtc/VideoSource.h"

namespace marv::sharing {

namespace {

// Stands in for the screen capture until it is wired here: an ARGB source that starts and stops
// but raises nothing.
class PendingCaptureSource : public rtc::VideoSource {
public:
    PendingCaptureSource() : rtc::VideoSource(rtc::VideoFormat::ARGB) {}
    std::string label() const override { return "ScreenVideoSource"; }

protected:
    rtc::PromisePtr doStart() override { return rtc::Promise::resolved(); }
    rtc::PromisePtr doStop() override { return rtc::Promise::resolved(); }
};

}  // namespace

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
    return std::make_shared<PendingCaptureSource>();
}

std::shared_ptr<rtc::VideoSink> LocalScreenMedia::createViewSink() {
    return std::make_shared<rtc::ImageViewSink>();
}

}  // namespace marv::sharing
