#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/WindowServer.h"

namespace marv::platform {

// A screen's frame in screen coordinates: X pixels, origin at the bottom-left corner of the main
// screen, y upwards. The flip to the window list's top-left space uses the main screen's height:
// y = mainHeight - topLeftY - height.
struct ScreenFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const ScreenFrame&) const = default;
};

// The smallest rectangle holding every one of the rectangles; none for none.
std::optional<WindowBounds> boundingBox(const std::vector<WindowBounds>& rects);

// The attached screens. Every size and position is in X pixels, the unit of the window list,
// the captured images and the posted events, whatever scale factor the toolkit draws with.
// Read on the main queue.
class Screens {
public:
    virtual ~Screens() = default;

    // The main (primary) screen's frame; none when no screen is attached.
    virtual std::optional<ScreenFrame> mainScreenFrame() = 0;
    // Every attached screen, in the platform's order.
    virtual std::vector<ScreenFrame> screenFrames() = 0;
    // Pixels per unit of the frames above: 1.0, since they are measured in pixels (1.0 as well
    // when no screen is attached).
    virtual double mainScreenScaleFactor() = 0;

    // Every attached screen in the window list's space (WindowBounds: root coordinates on X,
    // y downwards), in the order of screenFrames().
    virtual std::vector<WindowBounds> screenBounds() = 0;
    // The area that a desktop capture (WindowServer::screenImage) takes, in the window list's
    // space: the fractions of a desktop frame are fractions of this area. None when there is no
    // display.
    virtual std::optional<WindowBounds> desktopBounds() = 0;

    // The installed screens. Throws std::logic_error when none has been installed.
    static std::shared_ptr<Screens> get();
    // Installed once by the program entry (or by a test fixture, which may replace it).
    static void install(std::shared_ptr<Screens> screens);
};

}  // namespace marv::platform
