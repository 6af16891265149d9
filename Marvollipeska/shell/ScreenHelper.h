#pragma once

namespace marv::shell {

// Measures the main screen for the session driver.
class ScreenHelper {
public:
    ScreenHelper() = delete;

    // The main screen's width and height in points, 1.0, 1.0, and its device pixels per point.
    // Without a screen the size is 0 x 0 and the scale 1.0. Main queue only.
    static void getScreenInfo(double& width, double& height, double& dpiWidthFactor,
                              double& dpiHeightFactor, double& scaleFactor);
};

}  // namespace marv::shell
