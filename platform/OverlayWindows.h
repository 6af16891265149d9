#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace marv::platform {

// Window levels: higher levels stack above lower ones. Ordinary windows are at the normal level.
inline constexpr int kBaseWindowLevel = INT_MIN;
inline constexpr int kNormalWindowLevel = 0;
inline constexpr int kFloatingWindowLevel = 3;
inline constexpr int kModalPanelWindowLevel = 8;

// Level keys, as a window list reports a window's layer: the layer number of an ordinary window
// (0) is the key of the base level, the lowest of all.
inline constexpr int kBaseWindowLevelKey = 0;
inline constexpr int kNormalWindowLevelKey = 4;
inline constexpr int kFloatingWindowLevelKey = 5;
inline constexpr int kModalPanelWindowLevelKey = 10;
// The level of a level key; unknown keys give the normal level.
int windowLevelForKey(int key);

// A rectangle inside one window: pixels, origin at the window's top-left corner, y downwards.
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const WindowRect&) const = default;
};

// What the window system needs beyond the toolkit for the overlay: shaped windows,
// click-through, placement to the pixel and tool-window states. (Stacking bands go through the
// toolkit's stay-on-top and stay-on-bottom window flags, which its own connection orders with the
// window's mapping.) Windows are named by their native id (the X window id of a toolkit window).
// Called on the main queue.
class OverlayWindows {
public:
    virtual ~OverlayWindows() = default;

    // True when a compositing manager runs, so a translucent window shows what lies beneath it.
    virtual bool hasCompositor() = 0;

    // The shape, frame and taskbar setters return false when the window system does not know
    // the window (yet):
    // the toolkit may still hold its creation in its own connection's buffer, so the caller
    // tries again once the toolkit's event loop has run.

    // The parts of the window that are drawn; none draws the whole window. Outside them what
    // lies beneath shows through, with or without a compositor.
    virtual bool setVisibleRegion(std::uint64_t window,
                                  std::optional<std::vector<WindowRect>> rects) = 0;

    // The parts of the window that take pointer input; none takes it everywhere, an empty list
    // lets every click through to the window beneath.
    virtual bool setInputRegion(std::uint64_t window,
                                std::optional<std::vector<WindowRect>> rects) = 0;

    // Places the window's client area at `frame`, given in root coordinates and X pixels (the
    // window list's space): the toolkit's own geometry is in units of its scale factor, which
    // cannot name every pixel. The window manager carries the request out a moment later; size
    // steps that a scaled toolkit asks the window manager for are dropped, so that it does not
    // round the frame to them.
    virtual bool setFrame(std::uint64_t window, WindowRect frame) = 0;

    // Marks the window as a tool surface of the application: kept out of taskbars, pagers and
    // window switchers (it belongs to a session, not to the user's list of windows). Asked of
    // the window manager, so it takes effect only once the window is shown (before that it does
    // nothing); the window manager forgets it when the window is hidden, so call it again
    // whenever the window is shown.
    virtual bool skipTaskbarAndPager(std::uint64_t window) = 0;

    // The installed implementation. Throws std::logic_error when none has been installed.
    static std::shared_ptr<OverlayWindows> get();
    // Installed once by the program entry (or by a test fixture, which may replace it).
    static void install(std::shared_ptr<OverlayWindows> windows);
};

}  // namespace marv::platform
