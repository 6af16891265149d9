#include "platform/qt/QtScreens.h"

#include <QGuiApplication>
#include <QScreen>

namespace marv::platform::qt {

namespace {

ScreenFrame frameOf(const QScreen* screen, const QRect& primary) {
    const QRect geometry = screen->geometry();
    const double top = geometry.y() - primary.y();
    return ScreenFrame{
        static_cast<double>(geometry.x() - primary.x()), primary.height() - top - geometry.height(),
        static_cast<double>(geometry.width()), static_cast<double>(geometry.height())};
}

}  // namespace

std::optional<ScreenFrame> QtScreens::mainScreenFrame() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) {
        return std::nullopt;
    }
    return frameOf(primary, primary->geometry());
}

std::vector<ScreenFrame> QtScreens::screenFrames() {
    std::vector<ScreenFrame> frames;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) {
        return frames;
    }
    for (const QScreen* screen : QGuiApplication::screens()) {
        frames.push_back(frameOf(screen, primary->geometry()));
    }
    return frames;
}

double QtScreens::mainScreenScaleFactor() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->devicePixelRatio() : 1.0;
}

}  // namespace marv::platform::qt
