/*
 * Keeps, for each window id, the last visible region, input region and frame requested, plus a
 * skip flag, in maps guarded by one mutex. hasCompositor answers with the value given at
 * construction. Every setter reports success, and the region and frame getters give an empty
 * optional for a window never set.
 */
#include "fakes/FakeOverlayWindows.h"

#include <utility>

namespace marv::fakes {

bool FakeOverlayWindows::hasCompositor() {
    std::lock_guard lock(mutex_);
    return compositor_;
}

bool FakeOverlayWindows::setVisibleRegion(std::uint64_t window, Region rects) {
    std::lock_guard lock(mutex_);
    // A later call replaces the region outright. An empty optional is stored as given and reads
    // back the same as a window that was never set.
    visible_[window] = std::move(rects);
    return true;
}

bool FakeOverlayWindows::setInputRegion(std::uint64_t window, Region rects) {
    std::lock_guard lock(mutex_);
    input_[window] = std::move(rects);
    return true;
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

bool FakeOverlayWindows::setFrame(std::uint64_t window, platform::WindowRect frame) {
    std::lock_guard lock(mutex_);
    frames_[window] = frame;
    return true;
}

bool FakeOverlayWindows::skipTaskbarAndPager(std::uint64_t window) {
    std::lock_guard lock(mutex_);
    // This is a set, so repeated calls for one window flag it once, and no call here ever clears
    // the flag.
    skipping_.insert(window);
    return true;
}

std::optional<platform::WindowRect> FakeOverlayWindows::frame(std::uint64_t window) const {
    std::lock_guard lock(mutex_);
    auto it = frames_.find(window);
    return it == frames_.end() ? std::nullopt : std::optional(it->second);
}

bool FakeOverlayWindows::skipsTaskbarAndPager(std::uint64_t window) const {
    std::lock_guard lock(mutex_);
    return skipping_.count(window) > 0;
}

}  // namespace marv::fakes
