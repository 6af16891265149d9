#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/WindowServer.h"

namespace marv::fakes {

// A window server with scripted windows and images, counting what it was asked. Safe from any
// thread.
class FakeWindowServer : public platform::WindowServer {
public:
    // An image of one colour (0xAARRGGBB), owning its pixels, rows exactly width x 4 bytes.
    static platform::WindowImage solidImage(int width, int height, std::uint32_t argb);
    // The left half one colour, the right half another.
    static platform::WindowImage splitImage(int width, int height, std::uint32_t leftArgb,
                                            std::uint32_t rightArgb);

    void setWindows(std::vector<platform::WindowInfo> windows);
    // No image (the window vanished or is minimised) when absent.
    void setWindowImage(std::uint32_t window, std::optional<platform::WindowImage> image);
    void setScreenImage(std::optional<platform::WindowImage> image);

    std::vector<platform::WindowInfo> windowList(platform::WindowListOptions options) override;
    void beginWindowCapture(std::uint32_t window) override;
    void endWindowCapture(std::uint32_t window) override;
    std::optional<platform::WindowImage> windowImage(std::uint32_t window) override;
    std::optional<platform::WindowImage> screenImage() override;

    int windowImageRequests(std::uint32_t window) const;
    int screenImageRequests() const;
    // Begun minus ended captures of the window.
    int openCaptures(std::uint32_t window) const;

private:
    mutable std::mutex mutex_;
    std::vector<platform::WindowInfo> windows_;
    std::map<std::uint32_t, platform::WindowImage> windowImages_;
    std::optional<platform::WindowImage> screenImage_;
    std::map<std::uint32_t, int> windowRequests_;
    int screenRequests_ = 0;
    std::map<std::uint32_t, int> captures_;
};

}  // namespace marv::fakes
