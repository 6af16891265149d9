/*
 * A scripted window server. The test sets the window list and the per-window and screen images;
 * the fake serves them while counting image requests and open captures per window, all under one
 * mutex. Static helpers build test images whose pixels live in a shared byte vector.
 */
#include "fakes/FakeWindowServer.h"

#include <cstring>
#include <memory>

namespace marv::fakes {

// Writes 4 bytes per pixel in row-major order, with rows of width*4 bytes, storing the 0xAARRGGBB
// value lowest byte first: B, G, R, A in memory. Columns below width/2 take the left colour, so
// for width 5, columns 0 and 1 are left and columns 2 to 4 are right.
platform::WindowImage FakeWindowServer::splitImage(int width, int height, std::uint32_t leftArgb,
                                                   std::uint32_t rightArgb) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) *
                                                             static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t argb = x < width / 2 ? leftArgb : rightArgb;
            std::uint8_t* p = bytes->data() + (static_cast<std::size_t>(y) * width + x) * 4;
            p[0] = static_cast<std::uint8_t>(argb);
            p[1] = static_cast<std::uint8_t>(argb >> 8);
            p[2] = static_cast<std::uint8_t>(argb >> 16);
            p[3] = static_cast<std::uint8_t>(argb >> 24);
        }
    }
    return platform::WindowImage::fromBytes(width, height, std::move(bytes));
}

platform::WindowImage FakeWindowServer::solidImage(int width, int height, std::uint32_t argb) {
    return splitImage(width, height, argb, argb);
}

void FakeWindowServer::setWindows(std::vector<platform::WindowInfo> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
}

// An empty optional removes the window's image, so windowImage then returns nothing for that
// window.
void FakeWindowServer::setWindowImage(std::uint32_t window,
                                      std::optional<platform::WindowImage> image) {
    std::lock_guard lock(mutex_);
    if (image) {
        windowImages_[window] = std::move(*image);
    } else {
        windowImages_.erase(window);
    }
}

void FakeWindowServer::setScreenImage(std::optional<platform::WindowImage> image) {
    std::lock_guard lock(mutex_);
    screenImage_ = std::move(image);
}

// Filters the scripted list and keeps its order. With both options set, a window is dropped if it
// is off screen or on the desktop layer.
std::vector<platform::WindowInfo> FakeWindowServer::windowList(
    platform::WindowListOptions options) {
    std::lock_guard lock(mutex_);
    std::vector<platform::WindowInfo> list;
    for (const auto& window : windows_) {
        if (options.onScreenOnly && !window.onScreen) {
            continue;
        }
        if (options.excludeDesktopElements && window.layer == platform::kDesktopWindowLayer) {
            continue;
        }
        list.push_back(window);
    }
    return list;
}

void FakeWindowServer::beginWindowCapture(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    ++captures_[window];
}

// Not clamped: ending a capture that was never begun makes openCaptures report -1.
void FakeWindowServer::endWindowCapture(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    --captures_[window];
}

// The request is counted even when no image is scripted, so a test sees attempts on windows that
// have vanished too.
std::optional<platform::WindowImage> FakeWindowServer::windowImage(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    ++windowRequests_[window];
    auto found = windowImages_.find(window);
    if (found == windowImages_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<platform::WindowImage> FakeWindowServer::screenImage() {
    std::lock_guard lock(mutex_);
    ++screenRequests_;
    return screenImage_;
}

// find keeps this const query from inserting entries; an unknown window reads as 0.
int FakeWindowServer::windowImageRequests(std::uint32_t window) const {
    std::lock_guard lock(mutex_);
    auto found = windowRequests_.find(window);
    return found == windowRequests_.end() ? 0 : found->second;
}

int FakeWindowServer::screenImageRequests() const {
    std::lock_guard lock(mutex_);
    return screenRequests_;
}

int FakeWindowServer::openCaptures(std::uint32_t window) const {
    std::lock_guard lock(mutex_);
    auto found = captures_.find(window);
    return found == captures_.end() ? 0 : found->second;
}

}  // namespace marv::fakes
