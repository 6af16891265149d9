#pragma once

#include <cstdint>
#include <memory>

#include "sharing/LocalMedia.h"

namespace marv::sharing {

// The local media of one sharing session: the screen capture of one window (or of the whole
// desktop) as its video source, an image-view sink as its local view, audio disabled and video
// enabled. Construction answers no hook; the creator calls initialize(), then start(), and later
// stop() and destroy(). start() resolves with a std::shared_ptr<LocalScreenMedia> to this media.
class LocalScreenMedia : public LocalMedia {
public:
    // windowId: the window to capture, 0 for the whole desktop; dpiWidth and dpiHeight: factors
    // for the annotation strokes' coordinates; isWindow: one window (true) or the desktop.
    LocalScreenMedia(std::uint32_t windowId, double dpiWidth, double dpiHeight, bool isWindow);

    std::uint32_t windowId() const { return windowId_; }
    double dpiWidth() const { return dpiWidth_; }
    double dpiHeight() const { return dpiHeight_; }
    bool isWindow() const { return isWindow_; }

protected:
    rtc::Promise::Value startedValue() override;
    std::shared_ptr<rtc::VideoSource> createVideoSource() override;
    std::shared_ptr<rtc::VideoSink> createViewSink() override;

private:
    const std::uint32_t windowId_;
    const double dpiWidth_;
    const double dpiHeight_;
    const bool isWindow_;
};

}  // namespace marv::sharing
