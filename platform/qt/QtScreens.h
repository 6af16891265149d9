#pragma once

#include "platform/Screens.h"

namespace marv::platform::qt {

// The screens of the running QGuiApplication in device pixels; the primary screen is the main
// screen. Qt's screen sizes are divided by its scale factor, so they are multiplied back. The
// desktop area is the bounding box of the screens (X11Screens gives the root window itself).
class QtScreens : public Screens {
public:
    std::optional<ScreenFrame> mainScreenFrame() override;
    std::vector<ScreenFrame> screenFrames() override;
    double mainScreenScaleFactor() override;
    std::vector<WindowBounds> screenBounds() override;
    std::optional<WindowBounds> desktopBounds() override;
};

}  // namespace marv::platform::qt
