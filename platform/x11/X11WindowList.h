#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/WindowServer.h"

namespace marv::platform::x11 {

// Reads the window list of one display in two round trips whatever the number of windows: the
// root's EWMH lists first, then every request about every window sent at once and the replies
// collected after (the XCB side of the Xlib connection lets requests be pipelined, where each
// Xlib call waits for its own reply). Nothing about a window is kept between reads, so a window
// that moved, was renamed, minimised or closed shows so at the next read.
//
// Not thread-safe: the caller holds the display's lock for the object's calls.
class X11WindowList {
public:
    // For the display's default screen. Process ids come from the X-Resource extension (1.2)
    // for windows without _NET_WM_PID when `clientIds` is true.
    static std::unique_ptr<X11WindowList> create(Display* display, bool clientIds);
    ~X11WindowList();

    X11WindowList(const X11WindowList&) = delete;
    X11WindowList& operator=(const X11WindowList&) = delete;

    // Top-level client windows, front to back.
    std::vector<WindowInfo> read(WindowListOptions options);

    // The bounds read(options) gives the window, or none where it leaves the window out, in one
    // round trip (two when the window manager changed).
    std::optional<WindowBounds> bounds(std::uint32_t window, WindowListOptions options);

private:
    struct State;
    explicit X11WindowList(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace marv::platform::x11
