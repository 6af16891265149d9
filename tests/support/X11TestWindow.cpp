/*
 * Makes a top-level X window of one colour on a connection of its own, optionally titled and
 * carrying a pid, and lets a test minimise, raise, move and destroy it. create reads whether a
 * window manager is running from the root's check window and, if so, waits until the window is
 * viewable and listed in both client lists; otherwise viewable suffices. Each later action sends
 * its request, syncs and polls the server every 5 ms until the effect shows or the deadline
 * passes. State owns the connection and the window.
 */
#include "support/X11TestWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

namespace marv::testsupport {

namespace {

// Returning 0 ignores the error. XSetErrorHandler installs it for the whole process, so it
// silences errors on every Xlib connection there.
int quietErrors(Display*, XErrorEvent*) {
    return 0;
}

// Polls a condition against the server until it holds or the deadline passes.
template <class Condition>
bool waitFor(std::chrono::milliseconds deadline, Condition condition) {
    // The condition is checked before the deadline, so a condition that already holds succeeds
    // even with a zero deadline.
    auto end = std::chrono::steady_clock::now() + deadline;
    while (true) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<unsigned long> readWindows(Display* display, Window window, const char* name) {
    Atom property = XInternAtom(display, name, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Empty when the property is absent, the request fails or the format is not 32; reads up to
    // 65536 32-bit units.
    if (XGetWindowProperty(display, window, property, 0, 65536, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) != Success ||
        !data) {
        return {};
    }
    auto* longs = reinterpret_cast<unsigned long*>(data);
    std::vector<unsigned long> result(longs, longs + (format == 32 ? count : 0));
    XFree(data);
    return result;
}

}  // namespace

struct X11TestWindow::State {
    Display* display = nullptr;
    Window window = None;
    bool windowManager = false;

    // destroy() sets window to None, so a window the test destroyed is not destroyed twice.
    ~State() {
        if (window != None) {
            XDestroyWindow(display, window);
        }
        if (display) {
            XCloseDisplay(display);
        }
    }

    bool viewable() const {
        // Syncs first so that the server has handled every request sent so far before the map
        // state is read. IsViewable needs the window and every ancestor mapped; a window the
        // window manager unmaps when iconifying no longer counts.
        XSync(display, False);
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, window, &attributes) &&
               attributes.map_state == IsViewable;
    }

    // In both client lists: the window manager updates them one after the other.
    bool managed() const {
        for (const char* name : {"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING"}) {
            auto clients = readWindows(display, DefaultRootWindow(display), name);
            if (std::find(clients.begin(), clients.end(), window) == clients.end()) {
                return false;
            }
        }
        return true;
    }

    // EWMH orders this list bottom to top, so raise reads the last entry as the topmost window.
    std::vector<unsigned long> stacking() const {
        return readWindows(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING");
    }
};

// Leaves title and pid unset, so the window gets neither name properties nor _NET_WM_PID.
X11TestWindow::Options X11TestWindow::solid(int x, int y, int width, int height,
                                            std::uint32_t colour) {
    Options options;
    options.x = x;
    options.y = y;
    options.width = width;
    options.height = height;
    options.colour = colour;
    return options;
}

bool X11TestWindow::displayAvailable() {
    const char* name = std::getenv("DISPLAY");
    // XOpenDisplay(nullptr) takes its display from DISPLAY; an unset or empty value is rejected
    // here before any connection is tried.
    if (!name || !*name) {
        return false;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

std::unique_ptr<X11TestWindow> X11TestWindow::create(const Options& options,
                                                     std::chrono::milliseconds deadline) {
    auto state = std::make_unique<State>();
    state->display = XOpenDisplay(nullptr);
    if (!state->display) {
        return nullptr;
    }
    Display* display = state->display;
    // A test window may be destroyed by the test while requests about it are still under way.
    XSetErrorHandler(quietErrors);
    Window root = DefaultRootWindow(display);
    // Read once here; create and raise use it later to decide whether to wait on the client lists.
    state->windowManager = !readWindows(display, root, "_NET_SUPPORTING_WM_CHECK").empty();

    XSetWindowAttributes attributes{};
    attributes.background_pixel = options.colour;
    attributes.border_pixel = 0;
    state->window =
        XCreateWindow(display, root, options.x, options.y, static_cast<unsigned>(options.width),
                      static_cast<unsigned>(options.height), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWBorderPixel, &attributes);
    // The position comes from the user, so the window manager places the window there.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = options.x;
    hints.y = options.y;
    hints.width = options.width;
    hints.height = options.height;
    XSetWMNormalHints(display, state->window, &hints);
    // The title goes in twice: WM_NAME through XStoreName and _NET_WM_NAME as UTF8_STRING, whose
    // length is the string's byte count.
    if (options.title) {
        XStoreName(display, state->window, options.title->c_str());
        Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        XChangeProperty(display, state->window, XInternAtom(display, "_NET_WM_NAME", False), utf8,
                        8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(options.title->data()),
                        static_cast<int>(options.title->size()));
    }
    if (options.pid) {
        // Xlib takes format-32 property data as an array of C longs, hence unsigned long even on
        // 64-bit builds.
        unsigned long pid = static_cast<unsigned long>(*options.pid);
        XChangeProperty(display, state->window, XInternAtom(display, "_NET_WM_PID", False),
                        XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    XMapWindow(display, state->window);
    XSync(display, False);
    // A raw pointer is captured because the State moves into the object only after the wait; on
    // timeout the unique_ptr destroys the window and the connection.
    State* raw = state.get();
    bool ready = waitFor(
        deadline, [raw] { return raw->viewable() && (!raw->windowManager || raw->managed()); });
    if (!ready) {
        return nullptr;
    }
    return std::unique_ptr<X11TestWindow>(new X11TestWindow(std::move(state)));
}

X11TestWindow::X11TestWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11TestWindow::~X11TestWindow() = default;

std::uint32_t X11TestWindow::id() const {
    return static_cast<std::uint32_t>(state_->window);
}

std::pair<int, int> X11TestWindow::rootPosition() const {
    int x = 0;
    int y = 0;
    Window child = None;
    XTranslateCoordinates(state_->display, state_->window, DefaultRootWindow(state_->display), 0, 0,
                          &x, &y, &child);
    return {x, y};
}

bool X11TestWindow::minimise(std::chrono::milliseconds deadline) {
    Display* display = state_->display;
    XIconifyWindow(display, state_->window, DefaultScreen(display));
    XSync(display, False);
    State* raw = state_.get();
    // Succeeds once the window stops being viewable, that is, once the window manager has
    // iconified and unmapped it.
    return waitFor(deadline, [raw] { return !raw->viewable(); });
}

bool X11TestWindow::raise(std::chrono::milliseconds deadline) {
    Display* display = state_->display;
    State* raw = state_.get();
    // Gives the window's index in the stacking list and whether it is the last one; a window not
    // found gives (0, false).
    auto indexOf = [raw] {
        auto stacking = raw->stacking();
        for (std::size_t i = 0; i < stacking.size(); ++i) {
            if (stacking[i] == raw->window) {
                return std::pair{i, i + 1 == stacking.size()};
            }
        }
        return std::pair{std::size_t{0}, false};
    };
    auto before = indexOf();
    XRaiseWindow(display, state_->window);
    XSync(display, False);
    // Without a window manager there is no stacking list to watch, so the raise is taken as done
    // at once.
    if (!raw->windowManager) {
        return true;
    }
    // Other tests may map windows of their own meanwhile, which then lie above this one.
    return waitFor(deadline, [&] {
        auto now = indexOf();
        // Either being on top or having moved up counts. With index 2 of 5 before, index 4 is on
        // top; index 3, when another test's window has been mapped above, still passes as 3 > 2.
        return now.second || now.first > before.first;
    });
}

bool X11TestWindow::move(int x, int y, std::chrono::milliseconds deadline) {
    const auto before = rootPosition();
    XMoveWindow(state_->display, state_->window, x, y);
    XSync(state_->display, False);
    // Success means the position changed, not that it equals (x, y); a move to the window's
    // present position changes nothing, so this returns false at the deadline.
    return waitFor(deadline, [this, before] { return rootPosition() != before; });
}

void X11TestWindow::setTextProperty(const std::string& property, const std::string& type,
                                    const std::string& bytes) {
    Display* display = state_->display;
    // Replaces the property with 8-bit data of the named type; both atoms are created if they do
    // not exist yet.
    XChangeProperty(display, state_->window, XInternAtom(display, property.c_str(), False),
                    XInternAtom(display, type.c_str(), False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    XSync(display, False);
}

void X11TestWindow::destroy() {
    // Idempotent: the window becomes None, so a second call and the State destructor do nothing
    // for it.
    if (state_->window != None) {
        XDestroyWindow(state_->display, state_->window);
        state_->window = None;
        XSync(state_->display, False);
    }
}

}  // namespace marv::testsupport
