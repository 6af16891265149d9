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

}  // namespace marv::fakes
