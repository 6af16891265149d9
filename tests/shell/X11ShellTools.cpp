/*
 * Answers questions about this display's windows and sends close requests through a separate Xlib
 * connection for each call. open() creates the connection, and the unique_ptr's deleter closes it
 * when the call returns. property32 and cardinal read 32-bit window properties. parentOf and
 * pidInSubtree walk the window tree to find a _NET_WM_PID. The public functions combine these with
 * direct Xlib requests, and each returns its empty value (false, none or 0) when the display
 * cannot be opened.
 */
#include "shell/X11ShellTools.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <vector>

namespace marv::shell::x11tools {

namespace {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

// XOpenDisplay(nullptr) connects to the display named by DISPLAY and returns null on failure;
// unique_ptr never calls XCloseDisplay on a null pointer.
DisplayPtr open() {
    return DisplayPtr(XOpenDisplay(nullptr), XCloseDisplay);
}

// A 32-bit property's values (at most 4096), empty when the window has none of that type.
std::vector<unsigned long> property32(Display* display, Window window, const char* name,
                                      Atom wanted) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    // The length argument counts 32-bit units, so at most 4096 values are read; a property of
    // another type or format yields nothing because of the format check.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False,
                           wanted, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        // Xlib hands back format-32 data as an array of C longs even where long is 64 bits, which
        // is why the items are read as unsigned long.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data) {
        XFree(data);
    }
    return values;
}

std::optional<long> cardinal(Display* display, Window window, const char* name) {
    const auto values = property32(display, window, name, XA_CARDINAL);
    // A missing property and a list of several values both count as none.
    if (values.size() != 1) {
        return std::nullopt;
    }
    return static_cast<long>(values[0]);
}

// The parent of `window`, or 0 at the root.
Window parentOf(Display* display, Window window) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
        return 0;
    }
    if (children) {
        XFree(children);
    }
    // XQueryTree names the root as the parent of a top-level window; mapping it to 0 lets callers
    // stop climbing there.
    return parent == root ? 0 : parent;
}

// The first window in `window`'s subtree (itself included) that carries _NET_WM_PID.
std::optional<long> pidInSubtree(Display* display, Window window, int depth) {
    if (auto pid = cardinal(display, window, "_NET_WM_PID")) {
        return pid;
    }
    // The depth bounds the search: a depth of 2 looks at the window, its children and its
    // grandchildren.
    if (depth == 0) {
        return std::nullopt;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<long> found;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        // Depth-first search that stops at the first child subtree carrying the property.
        for (unsigned int i = 0; i < count && !found; ++i) {
            found = pidInSubtree(display, children[i], depth - 1);
        }
        if (children) {
            XFree(children);
        }
    }
    return found;
}

}  // namespace

bool requestClose(std::uint64_t window, bool throughWindowManager) {
    auto display = open();
    if (!display) {
        return false;
    }
    // Zero-initialised so the data fields not set below go out as 0.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.format = 32;
    if (throughWindowManager) {
        event.xclient.message_type = XInternAtom(display.get(), "_NET_CLOSE_WINDOW", False);
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2;  // a pager, on the user's behalf
        // Sent to the root with the substructure masks so that the window manager, which redirects
        // the root's substructure, receives it.
        XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // NoEventMask delivers the message to the client that created the window.
        XSendEvent(display.get(), event.xclient.window, False, NoEventMask, &event);
    }
    // Waits until the server has handled the request, so the caller's wait for the close starts
    // after it.
    XSync(display.get(), False);
    return true;
}

std::optional<Rect> rootGeometry(std::uint64_t window) {
    auto display = open();
    if (!display) {
        return std::nullopt;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display.get(), static_cast<Window>(window), &attributes)) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    Window child = 0;
    // Translating the window's origin to the root adds up every ancestor's offset; for example, an
    // icon at 4,2 inside a tray at 1160,0 ends up at 1164,2. The width and height come from the
    // attributes.
    XTranslateCoordinates(display.get(), static_cast<Window>(window),
                          DefaultRootWindow(display.get()), 0, 0, &x, &y, &child);
    return Rect{x, y, attributes.width, attributes.height};
}

std::optional<long> ownerPidOfTopLevel(std::uint64_t window) {
    auto display = open();
    if (!display) {
        return std::nullopt;
    }
    Window top = static_cast<Window>(window);
    // Climbs until parentOf reports the root, which leaves `top` as the root's child (the frame,
    // or the window itself).
    for (Window up = parentOf(display.get(), top); up; up = parentOf(display.get(), top)) {
        top = up;
    }
    // A window manager's frame holds the client that carries the property.
    return pidInSubtree(display.get(), top, 2);
}

int clientsOfProcess(long pid) {
    auto display = open();
    if (!display) {
        return 0;
    }
    const auto clients =
        property32(display.get(), DefaultRootWindow(display.get()), "_NET_CLIENT_LIST", XA_WINDOW);
    int found = 0;
    for (unsigned long client : clients) {
        // A window without _NET_WM_PID gives an empty optional, which never compares equal to
        // `pid`.
        if (cardinal(display.get(), client, "_NET_WM_PID") == pid) {
            ++found;
        }
    }
    return found;
}

std::uint64_t systemTrayOwner() {
    auto display = open();
    if (!display) {
        return 0;
    }
    // Returns None (0) when no client owns the screen-0 tray selection.
    return XGetSelectionOwner(display.get(),
                              XInternAtom(display.get(), "_NET_SYSTEM_TRAY_S0", False));
}

int countLuminance(const Rect& rect, int above, int below) {
    auto display = open();
    if (!display || rect.width <= 0 || rect.height <= 0) {
        return 0;
    }
    // The picture is taken from the root window, so it holds whatever is shown in that area,
    // including other windows on top.
    XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()), rect.x, rect.y,
                              static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height),
                              AllPlanes, ZPixmap);
    if (!image) {
        return 0;
    }
    int count = 0;
    for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // The colour is taken as red in bits 16–23, green in bits 8–15 and blue in bits 0–7.
            const int r = static_cast<int>((pixel >> 16) & 0xff);
            const int g = static_cast<int>((pixel >> 8) & 0xff);
            const int b = static_cast<int>(pixel & 0xff);
            // The weights give white (255,255,255) a luminance of 255000/1000 = 255, and pure red
            // a luminance of 76245/1000 = 76.
            const int luminance = (r * 299 + g * 587 + b * 114) / 1000;
            // Passing below = -1 turns off the dark test and passing above = 256 turns off the
            // light test, because luminance stays within 0 to 255.
            if (luminance >= above || luminance <= below) {
                ++count;
            }
        }
    }
    XDestroyImage(image);
    return count;
}

}  // namespace marv::shell::x11tools
