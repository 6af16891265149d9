#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Timer.h"
#include "platform/WindowServer.h"
#include "rtc/FrameBufferPool.h"
#include "sharing/DrawStroke.h"
#include "sharing/ScreenVideoSourceDelegate.h"

namespace marv::sharing {

// Captures one window, or all screens, every 0.3 s on the main queue, redraws the image at the
// capture size (Environment) with the annotation strokes of DrawModel burnt in, and hands the
// pixels to its delegate. Made by ScreenVideoSource's start hook, one per run; always owned by a
// shared_ptr. While its timer runs, the timer keeps it alive.
class ScreenRecorder : public std::enable_shared_from_this<ScreenRecorder> {
public:
    static constexpr std::chrono::milliseconds kInterval{300};
    // Width of the annotation lines in pixels of the frame, whatever the scale.
    static constexpr double kLineWidth = 2.0;

    // A redrawn frame: rows top to bottom of exactly width x 4 bytes, bytes B, G, R, A.
    struct Bitmap {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> pixels;
    };

    // windowId is not used when isWindow is false. dpiWidth and dpiHeight multiply the stroke
    // coordinates on top of the stretch from the image to the capture size.
    ScreenRecorder(std::uint32_t windowId, double dpiWidth, double dpiHeight, bool isWindow);
    ScreenRecorder() = delete;
    ~ScreenRecorder();

    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    std::uint32_t windowId() const { return windowId_; }
    double dpiWidth() const { return dpiWidth_; }
    double dpiHeight() const { return dpiHeight_; }
    bool isWindow() const { return isWindow_; }

    // Held weakly: a delegate that has gone simply receives nothing.
    void setDelegate(std::weak_ptr<ScreenVideoSourceDelegate> delegate);

    // Posts the creation of the repeating timer to the main queue and returns at once; the first
    // tick comes one interval after the posted task has run. Safe from any thread.
    void startCapture();

    // Invalidates the timer. Once this has returned no tick starts any more, whatever the thread
    // and even when the timer has not been created yet (the posted task then creates none); a
    // tick that is already running completes. Safe from any thread.
    void stopCapture();

    // One tick: grab, redraw into a buffer of the recorder's pool that no earlier frame still
    // holds, hand it to the delegate.
    // A missing image, a failed redraw or a delegate that has gone delivers nothing.
    // Runs on: main queue.
    void fireTimer();

    // A redrawn frame in a buffer of the recorder's pool, laid out as Bitmap.
    struct Frame {
        int width = 0;
        int height = 0;
        std::shared_ptr<const std::vector<std::uint8_t>> pixels;
    };

    // Redraws the image at the capture size in force now with the strokes of DrawModel::shared().
    // None when nothing can be drawn. Called on the main queue.
    std::optional<Frame> scaleImage(const platform::WindowImage& image);

    // The redraw itself: the image stretched to width x height (each truncated to an integer)
    // with high-quality filtering, then the strokes stroked in black, kLineWidth wide. Pixels
    // are B, G, R and an undefined fourth byte, as in the image.
    // The scale factors come from the unrounded size: sx = width / image width x dpiWidth,
    // sy = height / image height x dpiHeight. Strokes have their origin at the bottom left, so a
    // point (x, y) lands at column x·sx, row H − y·sy of the top-down bitmap. False (bitmap
    // untouched) when the image or the size is empty.
    static bool redraw(const platform::WindowImage& image, float width, float height,
                       double dpiWidth, double dpiHeight,
                       const std::vector<std::shared_ptr<const DrawStroke>>& strokes,
                       Bitmap& bitmap);

    // The same into `pixels`, which hold exactly width x height x 4 bytes (each truncated) and
    // are overwritten whole. False (pixels untouched) when the image or the size is empty.
    static bool redrawInto(const platform::WindowImage& image, float width, float height,
                           double dpiWidth, double dpiHeight,
                           const std::vector<std::shared_ptr<const DrawStroke>>& strokes,
                           std::uint8_t* pixels);

private:
    const std::uint32_t windowId_;
    const double dpiWidth_;
    const double dpiHeight_;
    const bool isWindow_;

    // Guards the delegate, the timer and the window-capture flag, which the start and stop
    // paths touch from different threads.
    std::mutex mutex_;
    std::weak_ptr<ScreenVideoSourceDelegate> delegate_;
    std::shared_ptr<platform::Timer> timer_;
    bool windowCaptureBegun_ = false;
    // Checked before the timer is created and at every tick.
    std::atomic<bool> stopped_{false};

    // The frames' buffers: they come back when the encoders have dropped them.
    rtc::FrameBufferPool framePool_;
};

}  // namespace marv::sharing
