#pragma once

#include <memory>
#include <optional>
#include <vector>

namespace marv::platform {

// A screen's frame in screen coordinates: points (one point is one pixel on X), origin at the
// bottom-left corner of the main screen, y upwards. The flip to the window list's top-left
// space uses the main screen's height: y = mainHeight - topLeftY - height.
struct ScreenFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const ScreenFrame&) const = default;
};

// The attached screens. Read on the main queue.
class Screens {
public:
    virtual ~Screens() = default;

    // The main (primary) screen's frame; none when no screen is attached.
    virtual std::optional<ScreenFrame> mainScreenFrame() = 0;
    // Every attached screen, in the platform's order.
    virtual std::vector<ScreenFrame> screenFrames() = 0;
    // Device pixels per point of the main screen (1.0 when no screen is attached).
    virtual double mainScreenScaleFactor() = 0;

    // The installed screens. Throws std::logic_error when none has been installed.
    static std::shared_ptr<Screens> get();
    // Installed once by the program entry (or by a test fixture, which may replace it).
    static void install(std::shared_ptr<Screens> screens);
};

}  // namespace marv::platform
