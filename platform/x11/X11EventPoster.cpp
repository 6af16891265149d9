#include "platform/x11/X11EventPoster.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>
#include <utility>

#include "platform/x11/X11Connection.h"

namespace marv::platform::x11 {

namespace {

constexpr unsigned int kLeftButton = 1;
constexpr unsigned int kRightButton = 3;

int pixel(double coordinate) {
    return static_cast<int>(std::lround(coordinate));
}

// Moves the core pointer on the screen the display defaults to; the caller holds the lock.
void moveTo(Display* display, EventPoint point) {
    XTestFakeMotionEvent(display, DefaultScreen(display), pixel(point.x), pixel(point.y),
                         CurrentTime);
}

}  // namespace

std::shared_ptr<X11EventPoster> X11EventPoster::create(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection) {
        return nullptr;
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    {
        auto lock = connection->lock();
        if (!XTestQueryExtension(connection->display(), &eventBase, &errorBase, &major, &minor)) {
            return nullptr;
        }
    }
    return std::shared_ptr<X11EventPoster>(new X11EventPoster(std::move(connection)));
}

X11EventPoster::X11EventPoster(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

X11EventPoster::~X11EventPoster() = default;

bool X11EventPoster::mouseMove(EventPoint point) {
    auto lock = connection_->lock();
    moveTo(connection_->display(), point);
    XFlush(connection_->display());
    return true;
}

bool X11EventPoster::leftDrag(EventPoint point) {
    // The server keeps the button state: a motion while the left button is down is a drag.
    return mouseMove(point);
}

bool X11EventPoster::leftDown(EventPoint point) {
    return button(kLeftButton, true, point);
}

bool X11EventPoster::leftUp(EventPoint point) {
    return button(kLeftButton, false, point);
}

bool X11EventPoster::rightDown(EventPoint point) {
    return button(kRightButton, true, point);
}

bool X11EventPoster::rightUp(EventPoint point) {
    return button(kRightButton, false, point);
}

bool X11EventPoster::keyDown(std::uint32_t keysym) {
    return key(keysym, true, false);
}

bool X11EventPoster::keyUp(std::uint32_t keysym) {
    return key(keysym, false, true);
}

bool X11EventPoster::keyPress(std::uint32_t keysym) {
    return key(keysym, true, true);
}

bool X11EventPoster::button(unsigned int button, bool down, EventPoint point) {
    auto lock = connection_->lock();
    Display* display = connection_->display();
    moveTo(display, point);
    XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime);
    XFlush(display);
    return true;
}

bool X11EventPoster::key(std::uint32_t keysym, bool down, bool up) {
    auto lock = connection_->lock();
    Display* display = connection_->display();
    // Xlib caches the keyboard map; the server announces changes to every client with
    // MappingNotify, which is the only event this connection gets.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        }
    }
    const KeyCode code = XKeysymToKeycode(display, static_cast<KeySym>(keysym));
    if (code == 0) {
        return false;
    }
    // Press and release go out together under one lock and one flush, so the release cannot be
    // lost between them.
    if (down) {
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    }
    if (up) {
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    XFlush(display);
    return true;
}

}  // namespace marv::platform::x11
