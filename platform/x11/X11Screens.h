#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Screens.h"

namespace marv::platform::x11 {

class X11Connection;

// The screens of an X display as the server has them: the RandR monitors (a monitor marked
// primary is the main screen, else the first), or the whole root window when the server lists
// none. Everything is in X pixels, so the toolkit's scale factor (Xft.dpi, QT_SCALE_FACTOR) does
// not enter. The desktop area is the root window, which is what a desktop capture takes. Read on
// a connection of its own, which listens for RandR's and the root window's change notices: the
// layout is kept from one call to the next until one arrives, so a caller that asks ten times a
// second costs the server no round trip while nothing changes.
class X11Screens : public Screens {
public:
    // Null when the display cannot be opened.
    static std::shared_ptr<X11Screens> create(const std::string& displayName = {});
    ~X11Screens() override;

    std::optional<ScreenFrame> mainScreenFrame() override;
    std::vector<ScreenFrame> screenFrames() override;
    double mainScreenScaleFactor() override;
    std::vector<WindowBounds> screenBounds() override;
    std::optional<WindowBounds> desktopBounds() override;

private:
    explicit X11Screens(std::shared_ptr<X11Connection> connection);

    struct Layout {
        std::vector<WindowBounds> screens;
        std::size_t main = 0;
        std::optional<WindowBounds> root;
    };
    Layout layout();
    // Asks the server; `complete` is false when a request of it failed.
    Layout readLayout(bool& complete);

    std::shared_ptr<X11Connection> connection_;
    bool randrMonitors_ = false;
    std::optional<Layout> kept_;  // guarded by the connection's lock
};

}  // namespace marv::platform::x11
