#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/VideoSource.h"
#include "sharing/ScreenRecorder.h"
#include "sharing/ScreenVideoSourceDelegate.h"

namespace marv::sharing {

// The video source of the local screen media: while started it runs one ScreenRecorder and
// raises each frame the recorder delivers, in ARGB with an undefined fourth byte (as grabbed; the
// conversion to I420 reads colour only), without copying the pixels again. Must be
// owned by a shared_ptr (the recorder refers back to it weakly).
class ScreenVideoSource : public rtc::VideoSource, public ScreenVideoSourceDelegate {
public:
    static constexpr std::string_view kLabel = "ScreenVideoSource";

    // windowId is the shared window's number (0 and isWindow false for the whole desktop); the
    // two factors are handed to every recorder this source makes.
    ScreenVideoSource(std::uint32_t windowId, double dpiWidth, double dpiHeight, bool isWindow);
    ~ScreenVideoSource() override;

    std::string label() const override;

    // Wraps the recorder's buffer as one ARGB frame of width x height and raises it; the stack
    // drops it unless the source is started.
    // Runs on: main queue.
    void didProcessFrameWithWidth(std::int64_t width, std::int64_t height,
                                  std::shared_ptr<const std::vector<std::uint8_t>> data) override;

    // The recorder of the current or the last run; null before the first start.
    std::shared_ptr<ScreenRecorder> screenRecorder() const;

protected:
    // Makes a fresh recorder (releasing the previous one without touching it) and starts its
    // capture; resolves at once, before the first frame exists. Safe from any thread.
    rtc::PromisePtr doStart() override;
    // Ends the current recorder's ticks; the recorder stays for inspection until the next start.
    // Resolves at once. Safe from any thread.
    rtc::PromisePtr doStop() override;

private:
    // Start and stop may come from different threads.
    mutable std::mutex mutex_;
    std::shared_ptr<ScreenRecorder> _screenRecorder;
    const std::uint32_t _windowId;
    const double _dpiWidth;
    const double _dpiHeight;
    const bool _isWindow;
};

}  // namespace marv::sharing
