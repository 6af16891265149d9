#pragma once

#include <cstdint>
#include <memory>

#include "platform/WindowServer.h"
#include "platform/x11/X11WindowServer.h"
#include "support/X11TestWindow.h"

namespace marv::testsupport {

// A 320 x 240 window titled "Shared window" in one colour (0xRRGGBB) on the X display, with the
// X11 window server installed to list and capture it. Null when either cannot be made.
inline std::unique_ptr<X11TestWindow> openSharedWindow(std::uint32_t colour) {
    X11TestWindow::Options options;
    options.width = 320;
    options.height = 240;
    options.colour = colour;
    options.title = "Shared window";
    auto window = X11TestWindow::create(options);
    auto windowServer = platform::x11::X11WindowServer::create();
    if (!window || !windowServer) {
        return nullptr;
    }
    platform::WindowServer::install(windowServer);
    return window;
}

}  // namespace marv::testsupport
