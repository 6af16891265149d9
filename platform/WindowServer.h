#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marv::platform {

// A rectangle in global screen coordinates: points (one point is one pixel on X), origin at the
// top-left corner of the main screen, y downwards.
struct WindowBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const WindowBounds&) const = default;
};

// The layer of a window: the window level of the stacking band it lives in. Ordinary application
// windows are in kNormalWindowLayer; higher layers are stacked above lower ones.
inline constexpr int kDesktopWindowLayer = -2147483623;
inline constexpr int kBelowWindowLayer = -1;
inline constexpr int kNormalWindowLayer = 0;
inline constexpr int kFloatingWindowLayer = 3;
inline constexpr int kModalPanelWindowLayer = 8;
inline constexpr int kDockWindowLayer = 20;
inline constexpr int kStatusWindowLayer = 25;
inline constexpr int kPopUpMenuWindowLayer = 101;

// One entry of the window list.
struct WindowInfo {
    // The window number: the X id of the application's own (client) window, never of a frame
    // that a window manager wraps round it.
    std::uint32_t number = 0;
    // Name of the owning process; absent when the owner cannot be found.
    std::optional<std::string> ownerName;
    // Process id of the owner; absent when unknown.
    std::optional<std::int64_t> ownerPid;
    // The window's title; absent when the window has none (an empty title is present and empty).
    std::optional<std::string> title;
    // The client area, without the window manager's frame.
    WindowBounds bounds;
    int layer = kNormalWindowLayer;
    // Mapped on the current desktop and not minimised.
    bool onScreen = false;
};

// Which windows the list holds.
struct WindowListOptions {
    // Only windows on screen now (mapped, on the current desktop, not minimised).
    bool onScreenOnly = false;
    // Leaves out desktop elements (the desktop background and icon windows).
    bool excludeDesktopElements = false;
};

// Pixels of one captured image: rows top to bottom, `stride` bytes apart, 4 bytes per pixel
// stored B, G, R, X: the fourth byte is undefined (X leaves it as it likes, usually 0) and every
// pixel is opaque; readers take the first three bytes only (Qt's RGB32, libyuv's ARGB -> I420).
// `data` stays valid while `owner` is held; the image is read-only.
struct WindowImage {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    const std::uint8_t* data = nullptr;
    std::shared_ptr<const void> owner;

    // An image over bytes of its own, rows exactly width x 4 bytes.
    static WindowImage fromBytes(int width, int height,
                                 std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
        WindowImage image;
        image.width = width;
        image.height = height;
        image.stride = static_cast<std::size_t>(width) * 4;
        image.data = bytes->data();
        image.owner = std::move(bytes);
        return image;
    }
};

// The window server: the list of top-level windows and images of one window or of all screens.
// Every operation is safe from any thread (the implementations serialise their connection); the
// capture and the window chooser call it on the main queue.
class WindowServer {
public:
    virtual ~WindowServer() = default;

    // Top-level application windows, front to back (the topmost first). The window manager's own
    // windows are never listed.
    virtual std::vector<WindowInfo> windowList(WindowListOptions options) = 0;

    // The bounds of one window as windowList(options) gives them; none where the list would
    // leave the window out (gone, minimised or on another desktop with onScreenOnly, not a
    // top-level application window). For callers that follow one window many times a second:
    // the default reads the whole list, an implementation may ask about the one window alone.
    virtual std::optional<WindowBounds> windowBounds(std::uint32_t window,
                                                     WindowListOptions options);

    // Prepares the capture of one window so that its images stay correct even where other windows
    // cover it or it lies off screen. It takes a moment before the window has drawn itself into
    // the kept image, so call this when a capture session starts, not just before a grab. The
    // preparation is kept until endWindowCapture() for the same window (calls are counted).
    virtual void beginWindowCapture(std::uint32_t window) = 0;
    virtual void endWindowCapture(std::uint32_t window) = 0;

    // An image of the window's client area alone, at one pixel per point. None when the window
    // has gone, is minimised or is not on the current desktop.
    virtual std::optional<WindowImage> windowImage(std::uint32_t window) = 0;

    // An image of all screens together (the union of their areas). None when it cannot be taken.
    virtual std::optional<WindowImage> screenImage() = 0;

    // Where a window that another client's window took in (an icon a system tray embedded) is,
    // in global top-left-origin coordinates; none while it is a top-level window of its own, not
    // shown, gone, or where the window server cannot tell.
    virtual std::optional<WindowBounds> embeddedWindowBounds(std::uint64_t window) {
        (void)window;
        return std::nullopt;
    }

    // The installed window server. Throws std::logic_error when none has been installed.
    static std::shared_ptr<WindowServer> get();
    // Installed once by the program entry (or by a test fixture, which may replace it).
    static void install(std::shared_ptr<WindowServer> server);
};

}  // namespace marv::platform
