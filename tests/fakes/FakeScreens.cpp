/*
 * Scripted screens: the test sets the frames, scale factor and an optional desktop area, and these
 * are read back under one mutex.
 */
#include "fakes/FakeScreens.h"

#include <utility>

namespace marv::fakes {

FakeScreens::FakeScreens(double width, double height)
    : frames_{platform::ScreenFrame{0, 0, width, height}} {}

void FakeScreens::setScreens(std::vector<platform::ScreenFrame> frames) {
    std::lock_guard lock(mutex_);
    frames_ = std::move(frames);
}

void FakeScreens::setScaleFactor(double factor) {
    std::lock_guard lock(mutex_);
    scaleFactor_ = factor;
}

std::optional<platform::ScreenFrame> FakeScreens::mainScreenFrame() {
    std::lock_guard lock(mutex_);
    if (frames_.empty()) {
        return std::nullopt;
    }
    return frames_.front();
}

std::vector<platform::ScreenFrame> FakeScreens::screenFrames() {
    std::lock_guard lock(mutex_);
    return frames_;
}

double FakeScreens::mainScreenScaleFactor() {
    std::lock_guard lock(mutex_);
    return scaleFactor_;
}

void FakeScreens::setDesktopBounds(std::optional<platform::WindowBounds> bounds) {
    std::lock_guard lock(mutex_);
    desktop_ = bounds;
}

// Converts each frame to window-list space: x becomes relative to the main screen's left edge, and
// y is flipped from a bottom-up frame origin to a top-down one measured from the main screen's
// top. For example, main {0,0,1440,900} and frame {1440,100,800,600} give bounds
// {1440,200,800,600}.
std::vector<platform::WindowBounds> FakeScreens::screenBounds() {
    std::lock_guard lock(mutex_);
    std::vector<platform::WindowBounds> bounds;
    if (frames_.empty()) {
        return bounds;
    }
    const auto& main = frames_.front();
    for (const auto& frame : frames_) {
        bounds.push_back(platform::WindowBounds{frame.x - main.x,
                                                main.y + main.height - frame.y - frame.height,
                                                frame.width, frame.height});
    }
    return bounds;
}

// A scripted desktop area wins. Otherwise the box comes from screenBounds(), called after the lock
// is released because it takes the same non-recursive mutex.
std::optional<platform::WindowBounds> FakeScreens::desktopBounds() {
    {
        std::lock_guard lock(mutex_);
        if (desktop_) {
            return desktop_;
        }
    }
    return platform::boundingBox(screenBounds());
}

}  // namespace marv::fakes
