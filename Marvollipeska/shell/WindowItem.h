#pragma once

#include <QImage>

#include <cstdint>
#include <string>

namespace marv::shell {

// One capture choice: a window of the window server, or the whole desktop.
class WindowItem {
public:
    // The window number; 0 for the whole desktop.
    std::uint32_t _windowId = 0;
    // The window's title; "Window" when it has none, "Desktop" for the whole desktop.
    std::string _title;
    // The 160 x 140 thumbnail; null for the whole desktop.
    QImage _screenShot;
    // False for the whole desktop.
    bool _isWindow = false;
};

}  // namespace marv::shell
