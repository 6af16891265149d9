// Another X client for the application's end-to-end test: a solid window that reports the input
// it receives, and a pointer that clicks through XTest like a user. Reports on standard output:
// "window <id> <x> <y> <width> <height>" (root coordinates of the client area) once, then
// "motion <x> <y>", "press <button> <x> <y>", "release <button> <x> <y>" (window coordinates)
// and "key <keysym name>" per event. Commands on standard input:
//   find <title>      prints "found <x> <y> <width> <height>" of the top-level window with that
//                     WM_NAME, or "found none"
//   click <x> <y>     moves the pointer to root (x, y) and clicks the left button
//   drag <x1> <y1> <x2> <y2>  presses the left button at root (x1, y1), moves to (x2, y2) in
//                     steps and releases it (prints "dragged")
//   pointer <x> <y>   moves the pointer to root (x, y) and prints "pointer own" when the window
//                     that would take a click there is this client's, else "pointer other" (the
//                     server's own answer: stacking and input shapes of every client count)
//   close             destroys the window (prints "closed")
//   iconify           asks the window manager to minimise the window (prints "iconified")
//   restore           maps the window again and raises it (prints "restored")
//   clock             from now on paints the wall clock into the window's top strip every 2 ms
//                     (prints "clock"): kClockBits blocks of kClockBlock pixels, left to right
//                     from the highest bit, black for 1 and white for 0, holding the time in
//                     milliseconds since the epoch modulo 2^kClockBits; a viewer of the window
//                     reads from a frame when it was grabbed
// Usage: e2e_x_client <width> <height> <RRGGBB> <title>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace {

struct Rect {
    int x, y, width, height;
};

std::optional<Rect> rootGeometry(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return Rect{x, y, attributes.width, attributes.height};
}

// Depth-first: the window manager reparents clients into frames.
std::optional<Rect> findByName(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match) {
            if (auto rect = rootGeometry(display, window)) {
                return rect;
            }
        }
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
        return std::nullopt;
    }
    std::optional<Rect> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        found = findByName(display, children[i], title);
    }
    if (children) {
        XFree(children);
    }
    return found;
}

// The innermost window under the pointer, which is the one a click there goes to: each level's
// child as the server reports it, down to a window without one.
Window windowUnderPointer(Display* display) {
    Window current = DefaultRootWindow(display);
    for (int depth = 0; depth < 32; ++depth) {
        Window root = None, child = None;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display, current, &root, &child, &rootX, &rootY, &x, &y, &mask) ||
            child == None) {
            break;
        }
        current = child;
    }
    return current;
}

// Windows of other clients come and go while the tree is walked: a window gone between
// XQueryTree and a later request is skipped, not fatal.
int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

void say(const std::string& line) {
    std::cout << line << std::endl;
}

constexpr int kClockBits = 20;
constexpr int kClockBlock = 32;

// Drawn off screen and copied in one request, so that a grab never sees half a time.
void paintClock(Display* display, Window window, Pixmap strip, GC ink, GC paper) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto code = static_cast<std::uint32_t>(now) & ((1u << kClockBits) - 1);
    for (int bit = 0; bit < kClockBits; ++bit) {
        const bool one = (code >> (kClockBits - 1 - bit)) & 1u;
        XFillRectangle(display, strip, one ? ink : paper, bit * kClockBlock, 0, kClockBlock,
                       kClockBlock);
    }
    XCopyArea(display, strip, window, ink, 0, 0, kClockBits * kClockBlock, kClockBlock, 0, 0);
    XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: e2e_x_client <width> <height> <RRGGBB> <title>\n";
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        say("error no X display");
        return 1;
    }
    XSetErrorHandler(ignoreXError);
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = std::strtoul(argv[3], nullptr, 16);
    attributes.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                            ExposureMask | StructureNotifyMask;
    Window window = XCreateWindow(display, DefaultRootWindow(display), 100, 100, width, height, 0,
                                  CopyFromParent, InputOutput, CopyFromParent,
                                  CWBackPixel | CWEventMask, &attributes);
    XStoreName(display, window, argv[4]);
    XMapRaised(display, window);
    XSync(display, False);

    Pixmap clockStrip = None;
    GC ink = nullptr;
    GC paper = nullptr;
    bool announced = false;
    std::string pending;
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            switch (event.type) {
                case MapNotify:
                case ConfigureNotify:
                case Expose:
                    if (!announced) {
                        if (auto rect = rootGeometry(display, window)) {
                            announced = true;
                            say("window " + std::to_string(window) + " " + std::to_string(rect->x) +
                                " " + std::to_string(rect->y) + " " + std::to_string(rect->width) +
                                " " + std::to_string(rect->height));
                        }
                    }
                    break;
                case MotionNotify:
                    say("motion " + std::to_string(event.xmotion.x) + " " +
                        std::to_string(event.xmotion.y));
                    break;
                case ButtonPress:
                case ButtonRelease:
                    say(std::string(event.type == ButtonPress ? "press " : "release ") +
                        std::to_string(event.xbutton.button) + " " +
                        std::to_string(event.xbutton.x) + " " + std::to_string(event.xbutton.y));
                    break;
                case KeyPress: {
                    const KeySym sym = XLookupKeysym(&event.xkey, 0);
                    const char* name = XKeysymToString(sym);
                    say(std::string("key ") + (name ? name : "unknown"));
                    break;
                }
                default:
                    break;
            }
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, clockStrip != None ? 2 : 1000) < 0) {
            continue;
        }
        if (clockStrip != None) {
            paintClock(display, window, clockStrip, ink, paper);
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[512];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                return 0;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::istringstream command(pending.substr(0, end));
                pending.erase(0, end + 1);
                std::string verb;
                command >> verb;
                if (verb == "find") {
                    std::string title;
                    std::getline(command >> std::ws, title);
                    auto rect = findByName(display, DefaultRootWindow(display), title);
                    say(rect ? "found " + std::to_string(rect->x) + " " + std::to_string(rect->y) +
                                   " " + std::to_string(rect->width) + " " +
                                   std::to_string(rect->height)
                             : std::string("found none"));
                } else if (verb == "drag") {
                    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
                    command >> x1 >> y1 >> x2 >> y2;
                    constexpr int kSteps = 20;
                    XTestFakeMotionEvent(display, -1, x1, y1, CurrentTime);
                    XTestFakeButtonEvent(display, 1, True, CurrentTime);
                    for (int i = 1; i <= kSteps; ++i) {
                        XTestFakeMotionEvent(display, -1, x1 + (x2 - x1) * i / kSteps,
                                             y1 + (y2 - y1) * i / kSteps, CurrentTime);
                        XSync(display, False);
                    }
                    XTestFakeButtonEvent(display, 1, False, CurrentTime);
                    XSync(display, False);
                    say("dragged");
                } else if (verb == "pointer") {
                    int x = 0, y = 0;
                    command >> x >> y;
                    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
                    XSync(display, False);
                    say(std::string("pointer ") +
                        (windowUnderPointer(display) == window ? "own" : "other"));
                } else if (verb == "close") {
                    XDestroyWindow(display, window);
                    XSync(display, False);
                    say("closed");
                } else if (verb == "iconify") {
                    XIconifyWindow(display, window, DefaultScreen(display));
                    XSync(display, False);
                    say("iconified");
                } else if (verb == "restore") {
                    XMapRaised(display, window);
                    XSync(display, False);
                    say("restored");
                } else if (verb == "clock") {
                    const int screen = DefaultScreen(display);
                    clockStrip =
                        XCreatePixmap(display, window, kClockBits * kClockBlock, kClockBlock,
                                      static_cast<unsigned>(DefaultDepth(display, screen)));
                    ink = XCreateGC(display, clockStrip, 0, nullptr);
                    paper = XCreateGC(display, clockStrip, 0, nullptr);
                    XSetForeground(display, ink, BlackPixel(display, screen));
                    XSetForeground(display, paper, WhitePixel(display, screen));
                    paintClock(display, window, clockStrip, ink, paper);
                    say("clock");
                } else if (verb == "click") {
                    int x = 0, y = 0;
                    command >> x >> y;
                    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
                    XTestFakeButtonEvent(display, 1, True, CurrentTime);
                    XTestFakeButtonEvent(display, 1, False, CurrentTime);
                    XSync(display, False);
                    say("clicked");
                }
            }
        }
    }
}
