#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/Screens.h"

namespace marv::fakes {

// Scripted screens. The main screen is the first of the list (none when the list is empty).
class FakeScreens : public platform::Screens {
public:
    // One main screen of the given size at the origin.
    explicit FakeScreens(double width = 1440, double height = 900);

    void setScreens(std::vector<platform::ScreenFrame> frames);
    void setScaleFactor(double factor);

    std::optional<platform::ScreenFrame> mainScreenFrame() override;
    std::vector<platform::ScreenFrame> screenFrames() override;
    double mainScreenScaleFactor() override;

private:
    mutable std::mutex mutex_;
    std::vector<platform::ScreenFrame> frames_;
    double scaleFactor_ = 1.0;
};

}  // namespace marv::fakes
