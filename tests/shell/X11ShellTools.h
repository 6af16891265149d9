#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Requests and questions about windows of this X display, from a connection of their own (as
// another client would ask). Kept apart from the Qt headers: Xlib's macros clash with them.
namespace marv::shell::x11tools {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Asks window `window` to close: through the window manager (_NET_CLOSE_WINDOW, as a pager does)
// or directly with WM_DELETE_WINDOW. True when the request went out.
bool requestClose(std::uint64_t window, bool throughWindowManager);

// The window's rectangle in root coordinates; none when it is gone.
std::optional<Rect> rootGeometry(std::uint64_t window);

// The _NET_WM_PID of the child of the root that holds `window` (its frame's client, or itself);
// none when no ancestor says.
std::optional<long> ownerPidOfTopLevel(std::uint64_t window);

// How many client windows of the window manager (_NET_CLIENT_LIST) carry _NET_WM_PID `pid`.
int clientsOfProcess(long pid);

// The owner of the system tray selection of screen 0, or 0.
std::uint64_t systemTrayOwner();

// Pixels of `rect` on the screen (root window) whose luminance (0 to 255) is at least `above`,
// or at most `below`.
int countLuminance(const Rect& rect, int above, int below);

}  // namespace marv::shell::x11tools
