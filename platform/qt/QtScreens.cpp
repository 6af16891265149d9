#include "platform/qt/QtScreens.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace marv::platform::qt {

namespace {

// The screen's geometry in device pixels. Qt keeps a screen's top-left corner in device pixels
// and divides only its size by the scale factor.
WindowBounds pixelsOf(const QScreen* screen) {
    const QRect geometry = screen->geometry();
    const double ratio = screen->devicePixelRatio();
    return WindowBounds{static_cast<double>(geometry.x()), static_cast<double>(geometry.y()),
                        std::round(geometry.width() * ratio),
                        std::round(geometry.height() * ratio)};
}

ScreenFrame flipped(const WindowBounds& bounds, const WindowBounds& main) {
    return ScreenFrame{bounds.x - main.x, main.y + main.height - bounds.y - bounds.height,
                       bounds.width, bounds.height};
}

}  // namespace

std::optional<ScreenFrame> QtScreens::mainScreenFrame() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) {
        return std::nullopt;
    }
    const WindowBounds main = pixelsOf(primary);
    return flipped(main, main);
}

std::vector<ScreenFrame> QtScreens::screenFrames() {
    std::vector<ScreenFrame> frames;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) {
        return frames;
    }
    const WindowBounds main = pixelsOf(primary);
    for (const QScreen* screen : QGuiApplication::screens()) {
        frames.push_back(flipped(pixelsOf(screen), main));
    }
    return frames;
}

double QtScreens::mainScreenScaleFactor() {
    return 1.0;
}

std::vector<WindowBounds> QtScreens::screenBounds() {
    std::vector<WindowBounds> bounds;
    for (const QScreen* screen : QGuiApplication::screens()) {
        bounds.push_back(pixelsOf(screen));
    }
    return bounds;
}

std::optional<WindowBounds> QtScreens::desktopBounds() {
    return boundingBox(screenBounds());
}

}  // namespace marv::platform::qt
