#include "platform/x11/X11Screens.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ErrorTrap.h"

namespace marv::platform::x11 {

namespace {

std::optional<WindowBounds> rootBounds(Display* display) {
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    // Asked for, not taken from the connection's start-up data: RandR may have resized the root.
    if (!XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border,
                      &depth)) {
        return std::nullopt;
    }
    return WindowBounds{0, 0, static_cast<double>(width), static_cast<double>(height)};
}

// A frame in the main screen's bottom-left space.
ScreenFrame flipped(const WindowBounds& bounds, const WindowBounds& main) {
    return ScreenFrame{bounds.x - main.x, main.y + main.height - bounds.y - bounds.height,
                       bounds.width, bounds.height};
}

}  // namespace

std::shared_ptr<X11Screens> X11Screens::create(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection) {
        return nullptr;
    }
    return std::shared_ptr<X11Screens>(new X11Screens(std::move(connection)));
}

X11Screens::X11Screens(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {
    auto lock = connection_->lock();
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Monitors came with RandR 1.5.
    Display* display = connection_->display();
    const bool randr = XRRQueryExtension(display, &eventBase, &errorBase) &&
                       XRRQueryVersion(display, &major, &minor);
    randrMonitors_ = randr && (major > 1 || (major == 1 && minor >= 5));
    // Any notice drops the kept layout: a monitor set or deleted, an output or CRTC changed, the
    // root resized (with or without RandR).
    if (randr) {
        XRRSelectInput(display, DefaultRootWindow(display),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                           RROutputChangeNotifyMask | RROutputPropertyNotifyMask);
    }
    XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
    XFlush(display);
}

X11Screens::~X11Screens() = default;

X11Screens::Layout X11Screens::layout() {
    auto lock = connection_->lock();
    Display* display = connection_->display();
    // Reads what the socket holds without waiting: a change made and finished by another client
    // before this call has had its notice written to this connection by then.
    bool changed = false;
    while (XEventsQueued(display, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        changed = true;
    }
    if (!changed && kept_) {
        return *kept_;
    }
    kept_.reset();
    bool complete = false;
    Layout current = readLayout(complete);
    // A read that met an error is answered but not kept: the next call asks again.
    if (complete) {
        kept_ = current;
    }
    return current;
}

X11Screens::Layout X11Screens::readLayout(bool& complete) {
    Display* display = connection_->display();
    X11ErrorTrap trap(display);
    Layout layout;
    if (randrMonitors_) {
        int count = 0;
        XRRMonitorInfo* monitors =
            XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        for (int i = 0; monitors && i < count; ++i) {
            const XRRMonitorInfo& monitor = monitors[i];
            if (monitor.width <= 0 || monitor.height <= 0) {
                continue;
            }
            if (monitor.primary) {
                layout.main = layout.screens.size();
            }
            layout.screens.push_back(WindowBounds{
                static_cast<double>(monitor.x), static_cast<double>(monitor.y),
                static_cast<double>(monitor.width), static_cast<double>(monitor.height)});
        }
        if (monitors) {
            XRRFreeMonitors(monitors);
        }
    }
    layout.root = rootBounds(display);
    if (layout.screens.empty() && layout.root) {
        layout.screens.push_back(*layout.root);
    }
    complete = trap.ok();
    return layout;
}

std::optional<ScreenFrame> X11Screens::mainScreenFrame() {
    const auto current = layout();
    if (current.screens.empty()) {
        return std::nullopt;
    }
    const auto& main = current.screens[current.main];
    return flipped(main, main);
}

std::vector<ScreenFrame> X11Screens::screenFrames() {
    const auto current = layout();
    std::vector<ScreenFrame> frames;
    for (const auto& screen : current.screens) {
        frames.push_back(flipped(screen, current.screens[current.main]));
    }
    return frames;
}

double X11Screens::mainScreenScaleFactor() {
    return 1.0;
}

std::vector<WindowBounds> X11Screens::screenBounds() {
    return layout().screens;
}

std::optional<WindowBounds> X11Screens::desktopBounds() {
    return layout().root;
}

}  // namespace marv::platform::x11
