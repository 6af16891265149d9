#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WindowServer.h"

namespace marv::platform::x11 {

// The window server over an X display: the window list from the window manager's EWMH
// properties (or the root's children without a window manager), window images from the
// Composite extension's off-screen copy of the window, screen images from the root window, both
// grabbed through shared memory where the display allows it.
class X11WindowServer : public WindowServer {
public:
    // Connects to the named display (DISPLAY when empty). Null when no display can be opened.
    // Without shared memory (or where the display offers none) pixels come through the socket.
    static std::shared_ptr<X11WindowServer> create(const std::string& displayName = {},
                                                   bool allowSharedMemory = true);
    ~X11WindowServer() override;

    std::vector<WindowInfo> windowList(WindowListOptions options) override;
    std::optional<WindowBounds> windowBounds(std::uint32_t window,
                                             WindowListOptions options) override;
    void beginWindowCapture(std::uint32_t window) override;
    void endWindowCapture(std::uint32_t window) override;
    std::optional<WindowImage> windowImage(std::uint32_t window) override;
    std::optional<WindowImage> screenImage() override;
    std::optional<WindowBounds> embeddedWindowBounds(std::uint64_t window) override;

    // True when grabs go through shared memory (false on a remote display).
    bool usesSharedMemory() const;

private:
    struct State;
    explicit X11WindowServer(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace marv::platform::x11
