#include "fakes/FakeOverlayWindows.h"

#include <utility>

namespace marv::fakes {

bool FakeOverlayWindows::hasCompositor() {
    std::lock_guard lock(mutex_);
    return compositor_;
}

void FakeOverlayWindows::setVisibleRegion(std::uint64_t window, Region rects) {
    std::lock_guard lock(mutex_);
    visible_[window] = std::move(rects);
}

void FakeOverlayWindows::setInputRegion(std::uint64_t window, Region rects) {
    std::lock_guard lock(mutex_);
    input_[window] = std::move(rects);
}

FakeOverlayWindows::Region FakeOverlayWindows::visibleRegion(std::uint64_t window) const {
    std::lock_guard lock(mutex_);
    auto it = visible_.find(window);
    return it == visible_.end() ? std::nullopt : it->second;
}

FakeOverlayWindows::Region FakeOverlayWindows::inputRegion(std::uint64_t window) const {
    std::lock_guard lock(mutex_);
    auto it = input_.find(window);
    return it == input_.end() ? std::nullopt : it->second;
}

}  // namespace marv::fakes
