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
// state, so they need no ordering with the toolkit's own connection.
class X11OverlayWindows : public OverlayWindows {
public:
    // Null when the display cannot be opened or has no Shape extension.
    static std::shared_ptr<X11OverlayWindows> create(const std::string& displayName = {});
    ~X11OverlayWindows() override;

    bool hasCompositor() override;
    void setVisibleRegion(std::uint64_t window,
                          std::optional<std::vector<WindowRect>> rects) override;
    void setInputRegion(std::uint64_t window,
                        std::optional<std::vector<WindowRect>> rects) override;

private:
    explicit X11OverlayWindows(std::shared_ptr<X11Connection> connection);
    void setShape(std::uint64_t window, int kind,
                  const std::optional<std::vector<WindowRect>>& rects);

    std::shared_ptr<X11Connection> connection_;
};

}  // namespace marv::platform::x11
