#pragma once

#include "platform/Screens.h"

namespace marv::platform::qt {

// The screens of the running QGuiApplication; the primary screen is the main screen. Qt's
// top-left screen geometry is flipped with the primary screen's height, its top-left corner
// taken as the origin of the window list's space.
class QtScreens : public Screens {
public:
    std::optional<ScreenFrame> mainScreenFrame() override;
    std::vector<ScreenFrame> screenFrames() override;
    double mainScreenScaleFactor() override;
};

}  // namespace marv::platform::qt
