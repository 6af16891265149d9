#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/Screens.h"

namespace marv::fakes {

// Scripted screens. The main screen is the first of the list (none when the list is empty); its
// top-left corner is the origin of the window list's space. The desktop area is the bounding box
// of the screens unless one is scripted.
class FakeScreens : public platform::Screens {
public:
    // One main screen of the given size at the origin.
    explicit FakeScreens(double width = 1440, double height = 900);

    void setScreens(std::vector<platform::ScreenFrame> frames);
    void setScaleFactor(double factor);
    void setDesktopBounds(std::optional<platform::WindowBounds> bounds);

    std::optional<platform::ScreenFrame> mainScreenFrame() override;
    std::vector<platform::ScreenFrame> screenFrames() override;
    double mainScreenScaleFactor() override;
    std::vector<platform::WindowBounds> screenBounds() override;
    std::optional<platform::WindowBounds> desktopBounds() override;

private:
    mutable std::mutex mutex_;
    std::vector<platform::ScreenFrame> frames_;
    double scaleFactor_ = 1.0;
    std::optional<platform::WindowBounds> desktop_;
};

}  // namespace marv::fakes
