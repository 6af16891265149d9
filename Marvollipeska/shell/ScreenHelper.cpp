/*
 * Reads the main screen's frame size and scale factor from the platform screens service, and
 * always reports both DPI factors as 1.0.
 */
#include "shell/ScreenHelper.h"

#include "platform/Screens.h"

namespace marv::shell {

void ScreenHelper::getScreenInfo(double& width, double& height, double& dpiWidthFactor,
                                 double& dpiHeightFactor, double& scaleFactor) {
    auto screens = platform::Screens::get();
    const auto frame = screens->mainScreenFrame();
    // A missing frame gives a 0 x 0 size instead of failing.
    width = frame ? frame->width : 0;
    height = frame ? frame->height : 0;
    dpiWidthFactor = 1.0;
    dpiHeightFactor = 1.0;
    scaleFactor = screens->mainScreenScaleFactor();
}

}  // namespace marv::shell
