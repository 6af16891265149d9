/*
 * Opens an X connection of its own, maps a window that selects pointer, button, key and structure
 * events, and turns what the server delivers into Event values. create waits until the window is
 * viewable, focuses it and drains the queue, so later reads see only what arrives afterwards. next
 * polls the connection's queue and consumes events that convert does not handle, structure
 * notifications among them; nextKey, nextOf and receivedOf filter on top of next. State owns the
 * connection and the window and releases both when the object goes.
 */
#include "support/X11RecordingWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>

namespace marv::testsupport {

namespace {

using namespace std::chrono_literals;

// The condition is asked before the deadline is checked, so a zero deadline still gets one check;
// between checks it sleeps 2 ms.
template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Only Button1Mask and Button3Mask count, as bits 0 and 2; the middle button and modifiers are
// dropped. Both held gives 1 | 4 = 5.
unsigned int heldButtons(unsigned int state) {
    return (state & Button1Mask ? 1u : 0u) | (state & Button3Mask ? 4u : 0u);
}

// Null for every other event type, which lets next consume and skip them.
std::optional<X11RecordingWindow::Event> convert(XEvent& event) {
    using Type = X11RecordingWindow::Type;
    X11RecordingWindow::Event e;
    switch (event.type) {
        case MotionNotify:
            e.type = Type::PointerMotion;
            e.rootX = event.xmotion.x_root;
            e.rootY = event.xmotion.y_root;
            e.heldButtons = heldButtons(event.xmotion.state);
            return e;
        case ButtonPress:
        case ButtonRelease:
            e.type = event.type == ButtonPress ? Type::ButtonDown : Type::ButtonUp;
            e.rootX = event.xbutton.x_root;
            e.rootY = event.xbutton.y_root;
            e.button = event.xbutton.button;
            e.heldButtons = heldButtons(event.xbutton.state);
            return e;
        case KeyPress:
        case KeyRelease:
            e.type = event.type == KeyPress ? Type::KeyDown : Type::KeyUp;
            e.keysym = static_cast<std::uint32_t>(XLookupKeysym(&event.xkey, 0));
            // Levels that carry no symbol are skipped, so keysyms holds up to four entries and may
            // be empty.
            for (int level = 0; level < 4; ++level) {
                if (const KeySym keysym = XLookupKeysym(&event.xkey, level); keysym != NoSymbol) {
                    e.keysyms.push_back(static_cast<std::uint32_t>(keysym));
                }
            }
            return e;
        default:
            return std::nullopt;
    }
}

}  // namespace

struct X11RecordingWindow::State {
    Display* display = nullptr;
    Window window = None;

    // The window is destroyed before its connection is closed; with no display nothing was made.
    ~State() {
        if (display) {
            if (window != None) {
                XDestroyWindow(display, window);
            }
            XCloseDisplay(display);
        }
    }
};

std::unique_ptr<X11RecordingWindow> X11RecordingWindow::create(int x, int y,
                                                               std::chrono::milliseconds deadline) {
    auto state = std::make_unique<State>();
    state->display = XOpenDisplay(nullptr);
    if (!state->display) {
        return nullptr;
    }
    Display* display = state->display;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0x3060A0;
    // StructureNotifyMask events do reach the queue, but convert turns them into nothing.
    attributes.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                            KeyReleaseMask | StructureNotifyMask;
    state->window =
        XCreateWindow(display, DefaultRootWindow(display), x, y, 400, 300, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XSizeHints hints{};
    // USPosition marks (x, y) as the user's choice, so a window manager keeps the window there.
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(display, state->window, &hints);
    XMapRaised(display, state->window);
    XSync(display, False);
    Window window = state->window;
    // On timeout the State is destroyed with the unique_ptr, taking the window and connection with
    // it.
    if (!waitFor(
            [display, window] {
                XWindowAttributes a;
                return XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable;
            },
            deadline)) {
        return nullptr;
    }
    // Key events go to the focused window, so the window takes focus only once it is viewable.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    auto recording = std::unique_ptr<X11RecordingWindow>(new X11RecordingWindow(std::move(state)));
    // Clears the map and configure notifications and any input from before the window was ready.
    recording->drain();
    return recording;
}

X11RecordingWindow::X11RecordingWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11RecordingWindow::~X11RecordingWindow() = default;

std::uint32_t X11RecordingWindow::id() const {
    return static_cast<std::uint32_t>(state_->window);
}

std::pair<int, int> X11RecordingWindow::origin() const {
    int x = 0;
    int y = 0;
    Window child;
    XTranslateCoordinates(state_->display, state_->window, DefaultRootWindow(state_->display), 0, 0,
                          &x, &y, &child);
    return {x, y};
}

std::optional<X11RecordingWindow::Event> X11RecordingWindow::next(
    std::chrono::milliseconds deadline) {
    Display* display = state_->display;
    std::optional<Event> received;
    // waitFor's result is not needed: received stays empty when the deadline passes. Each pass
    // reads every pending event up to the first one convert accepts; the rest of the queue waits
    // for the next call.
    waitFor(
        [display, &received] {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if ((received = convert(event))) {
                    return true;
                }
            }
            return false;
        },
        deadline);
    return received;
}

std::optional<X11RecordingWindow::Event> X11RecordingWindow::nextKey(
    std::chrono::milliseconds deadline) {
    // Each call to next gets the full deadline again, so a steady stream of pointer events can
    // stretch the total wait.
    auto event = next(deadline);
    while (event && event->type != Type::KeyDown && event->type != Type::KeyUp) {
        event = next(deadline);
    }
    return event;
}

std::optional<X11RecordingWindow::Event> X11RecordingWindow::nextOf(
    Type type, std::chrono::milliseconds deadline) {
    auto event = next(deadline);
    while (event && event->type != type) {
        event = next(deadline);
    }
    return event;
}

std::optional<X11RecordingWindow::Event> X11RecordingWindow::receivedOf(Type type) {
    // The round trip puts in the queue every event the server sent before it answered; the zero
    // deadline then allows no further waiting. Events of other types ahead of a match are
    // consumed.
    XSync(state_->display, False);
    return nextOf(type, std::chrono::milliseconds(0));
}

void X11RecordingWindow::drain() {
    // Syncs first so that events the server has already sent are discarded too.
    XSync(state_->display, False);
    while (XPending(state_->display) > 0) {
        XEvent event;
        XNextEvent(state_->display, &event);
    }
}

}  // namespace marv::testsupport
