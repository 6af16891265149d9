#pragma once

#include <QRect>
#include <algorithm>

// Xlib last: it defines None, Bool and Status, names that gtest and Qt use.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

namespace marv::testsupport {

// Where the server has a window's client area, in root coordinates; empty when the window is
// gone.
inline QRect rootGeometry(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) {
        return {};
    }
    int x = 0;
    int y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

// True when the window's atom-list property (_NET_WM_STATE, _NET_WM_WINDOW_TYPE...) holds the
// named atom.
inline bool hasAtom(Display* display, Window window, const char* property, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 64, False,
                       XA_ATOM, &type, &format, &count, &after, &data);
    if (!data) {
        return false;
    }
    const Atom wanted = XInternAtom(display, name, False);
    auto* atoms = reinterpret_cast<Atom*>(data);
    const bool found = std::find(atoms, atoms + count, wanted) != atoms + count;
    XFree(data);
    return found;
}

}  // namespace marv::testsupport
