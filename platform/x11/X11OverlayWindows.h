#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/OverlayWindows.h"

namespace marv::platform::x11 {

class X11Connection;

// Shapes windows with the X Shape extension (bounding and input shapes) and finds a compositing
// manager through the _NET_WM_CM_Sn selection, on a connection of its own: shapes are server
// state, so they need no ordering with the toolkit's own connection. Frames and the skip states
// go to the window manager (a configure request, _NET_WM_STATE), as the toolkit's own would.
class X11OverlayWindows : public OverlayWindows {
public:
    // Null when the display cannot be opened or has no Shape extension.
    static std::shared_ptr<X11OverlayWindows> create(const std::string& displayName = {});
    ~X11OverlayWindows() override;

    bool hasCompositor() override;
    bool setVisibleRegion(std::uint64_t window,
                          std::optional<std::vector<WindowRect>> rects) override;
    bool setInputRegion(std::uint64_t window,
                        std::optional<std::vector<WindowRect>> rects) override;
    bool setFrame(std::uint64_t window, WindowRect frame) override;
    bool skipTaskbarAndPager(std::uint64_t window) override;

private:
    explicit X11OverlayWindows(std::shared_ptr<X11Connection> connection);
    bool setShape(std::uint64_t window, int kind,
                  const std::optional<std::vector<WindowRect>>& rects);

    std::shared_ptr<X11Connection> connection_;
};

}  // namespace marv::platform::x11
