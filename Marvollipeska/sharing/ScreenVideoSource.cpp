#include "sharing/ScreenVideoSource.h"

#include "rtc/DataBuffer.h"
#include "rtc/VideoBuffer.h"
#include "rtc/VideoFrame.h"

namespace marv::sharing {

ScreenVideoSource::ScreenVideoSource(std::uint32_t windowId, double dpiWidth, double dpiHeight,
                                     bool isWindow)
    : rtc::VideoSource(rtc::VideoFormat::ARGB),
      _windowId(windowId),
      _dpiWidth(dpiWidth),
      _dpiHeight(dpiHeight),
      _isWindow(isWindow) {}

ScreenVideoSource::~ScreenVideoSource() = default;

std::string ScreenVideoSource::label() const {
    return std::string(kLabel);
}

rtc::PromisePtr ScreenVideoSource::doStart() {
    auto promise = rtc::Promise::create();
    auto recorder = std::make_shared<ScreenRecorder>(_windowId, _dpiWidth, _dpiHeight, _isWindow);
    {
        std::lock_guard lock(mutex_);
        _screenRecorder = recorder;
    }
    std::weak_ptr<ScreenVideoSource> self =
        std::static_pointer_cast<ScreenVideoSource>(shared_from_this());
    recorder->setDelegate(self);
    recorder->startCapture();
    promise->resolve();
    return promise;
}

rtc::PromisePtr ScreenVideoSource::doStop() {
    auto promise = rtc::Promise::create();
    std::shared_ptr<ScreenRecorder> recorder;
    {
        std::lock_guard lock(mutex_);
        recorder = _screenRecorder;
    }
    if (recorder) {
        recorder->stopCapture();
    }
    promise->resolve();
    return promise;
}

void ScreenVideoSource::didProcessFrameWithWidth(
    std::int64_t width, std::int64_t height,
    std::shared_ptr<const std::vector<std::uint8_t>> data) {
    if (!data) {
        return;
    }
    // Wrapped whole, not copied.
    rtc::DataBuffer buffer(std::move(data));
    // At most 1600 x 900, so the narrowing is exact.
    rtc::VideoBuffer video(static_cast<int>(width), static_cast<int>(height), std::move(buffer),
                           outputFormat());
    raiseFrame(rtc::VideoFrame(std::move(video)));
}

std::shared_ptr<ScreenRecorder> ScreenVideoSource::screenRecorder() const {
    std::lock_guard lock(mutex_);
    return _screenRecorder;
}

}  // namespace marv::sharing
