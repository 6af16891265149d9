// gtest first: Xlib defines None, which gtest uses as a name.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "platform/x11/X11EventPoster.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "support/X11TestWindow.h"

namespace marv::platform::x11 {
namespace {

using namespace std::chrono_literals;
using testsupport::X11TestWindow;

// What a window of another client received.
struct Received {
    int type = 0;
    int rootX = 0;
    int rootY = 0;
    unsigned int button = 0;
    unsigned int state = 0;
    KeySym keysym = NoSymbol;
};

// A focused top-level window on a connection of its own that records pointer and key events.
class RecordingWindow {
public:
    static constexpr int kX = 300;
    static constexpr int kY = 200;

    bool open() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) {
            return false;
        }
        Window root = DefaultRootWindow(display_);
        XSetWindowAttributes attributes{};
        attributes.background_pixel = 0x3060A0;
        attributes.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask |
                                KeyPressMask | KeyReleaseMask | StructureNotifyMask;
        window_ = XCreateWindow(display_, root, kX, kY, 400, 300, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixel | CWEventMask, &attributes);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = kX;
        hints.y = kY;
        XSetWMNormalHints(display_, window_, &hints);
        XMapRaised(display_, window_);
        XSync(display_, False);
        if (!waitFor([this] {
                XWindowAttributes a;
                return XGetWindowAttributes(display_, window_, &a) && a.map_state == IsViewable;
            })) {
            return false;
        }
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        drain();
        return true;
    }

    ~RecordingWindow() {
        if (display_) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }

    // The client area's top-left corner in root coordinates.
    std::pair<int, int> origin() const {
        int x = 0;
        int y = 0;
        Window child;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y};
    }

    // The next pointer or key event, waiting up to the deadline.
    std::optional<Received> next(std::chrono::milliseconds deadline = 5s) {
        std::optional<Received> received;
        waitFor(
            [this, &received] {
                while (XPending(display_) > 0) {
                    XEvent event;
                    XNextEvent(display_, &event);
                    if (auto r = convert(event)) {
                        received = r;
                        return true;
                    }
                }
                return false;
            },
            deadline);
        return received;
    }

    // The next key event; pointer events before it are passed over.
    std::optional<Received> nextKey() {
        auto event = next();
        while (event && event->type != KeyPress && event->type != KeyRelease) {
            event = next();
        }
        return event;
    }

    void drain() {
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }

private:
    template <class Condition>
    static bool waitFor(Condition condition, std::chrono::milliseconds deadline = 5s) {
        auto end = std::chrono::steady_clock::now() + deadline;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    std::optional<Received> convert(XEvent& event) {
        Received r;
        r.type = event.type;
        switch (event.type) {
            case MotionNotify:
                r.rootX = event.xmotion.x_root;
                r.rootY = event.xmotion.y_root;
                r.state = event.xmotion.state;
                return r;
            case ButtonPress:
            case ButtonRelease:
                r.rootX = event.xbutton.x_root;
                r.rootY = event.xbutton.y_root;
                r.button = event.xbutton.button;
                r.state = event.xbutton.state;
                return r;
            case KeyPress:
            case KeyRelease:
                r.keysym = XLookupKeysym(&event.xkey, 0);
                r.state = event.xkey.state;
                return r;
            default:
                return std::nullopt;
        }
    }

    Display* display_ = nullptr;
    Window window_ = None;
};

class X11EventPosterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!X11TestWindow::displayAvailable()) {
            GTEST_SKIP() << "no X display (run under scripts/xsession.sh)";
        }
        ASSERT_TRUE(window.open());
        poster = X11EventPoster::create();
        ASSERT_NE(poster, nullptr);
        auto [x, y] = window.origin();
        inside = EventPoint{x + 100.0, y + 80.0};
    }

    RecordingWindow window;
    std::shared_ptr<X11EventPoster> poster;
    EventPoint inside;
};

TEST_F(X11EventPosterTest, PointerEventsArriveAtTheirPixel) {
    struct Step {
        const char* name;
        bool (X11EventPoster::*post)(EventPoint);
        double dx;
        double dy;
        int type;
        unsigned int button;
        // Buttons held while the event happened (the state before it, as X reports).
        unsigned int heldButtons;
    };
    const std::vector<Step> steps = {
        {"move", &X11EventPoster::mouseMove, 0, 0, MotionNotify, 0, 0},
        {"left down", &X11EventPoster::leftDown, 10, 0, ButtonPress, 1, 0},
        {"drag", &X11EventPoster::leftDrag, 60.4, 30.6, MotionNotify, 0, Button1Mask},
        {"left up", &X11EventPoster::leftUp, 60, 31, ButtonRelease, 1, Button1Mask},
        {"right down", &X11EventPoster::rightDown, 20, 20, ButtonPress, 3, 0},
        {"right up", &X11EventPoster::rightUp, 20, 20, ButtonRelease, 3, Button3Mask},
    };
    // The pointer may start at the very point; a first move elsewhere makes the move visible.
    ASSERT_TRUE(poster->mouseMove({inside.x + 150, inside.y + 150}));
    ASSERT_TRUE(window.next());
    window.drain();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const EventPoint point{inside.x + step.dx, inside.y + step.dy};
        ASSERT_TRUE((poster.get()->*step.post)(point));
        // Pressing at a new point moves the pointer there first.
        std::optional<Received> event = window.next();
        while (event && event->type == MotionNotify && step.type != MotionNotify) {
            event = window.next();
        }
        ASSERT_TRUE(event);
        EXPECT_EQ(event->type, step.type);
        EXPECT_EQ(event->rootX, static_cast<int>(std::lround(point.x)));
        EXPECT_EQ(event->rootY, static_cast<int>(std::lround(point.y)));
        EXPECT_EQ(event->button, step.button);
        EXPECT_EQ(event->state & (Button1Mask | Button3Mask), step.heldButtons);
    }
}

TEST_F(X11EventPosterTest, KeysArriveWithTheirKeysymAndAreAlwaysReleased) {
    ASSERT_TRUE(poster->mouseMove(inside));
    struct Case {
        const char* name;
        std::function<bool()> post;
        KeySym keysym;
    };
    const std::vector<Case> cases = {
        {"keysym a", [this] { return poster->keyPress(XK_a); }, XK_a},
        {"mac A (0)", [this] { return poster->keyPressMac(0); }, XK_a},
        {"mac 5 (23)", [this] { return poster->keyPressMac(23); }, XK_5},
        {"mac return (36)", [this] { return poster->keyPressMac(36); }, XK_Return},
        {"mac down arrow (125)", [this] { return poster->keyPressMac(125); }, XK_Down},
        {"mac delete (51)", [this] { return poster->keyPressMac(51); }, XK_BackSpace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.post());
        auto press = window.nextKey();
        auto release = window.nextKey();
        ASSERT_TRUE(press && release);
        EXPECT_EQ(press->type, KeyPress);
        EXPECT_EQ(press->keysym, c.keysym);
        EXPECT_EQ(release->type, KeyRelease);
        EXPECT_EQ(release->keysym, c.keysym);
    }

    // Separate press and release.
    ASSERT_TRUE(poster->keyDown(XK_Tab));
    ASSERT_TRUE(poster->keyUp(XK_Tab));
    auto press = window.nextKey();
    auto release = window.nextKey();
    ASSERT_TRUE(press && release);
    EXPECT_EQ(press->type, KeyPress);
    EXPECT_EQ(release->type, KeyRelease);
    EXPECT_EQ(release->keysym, static_cast<KeySym>(XK_Tab));

    // Nothing is posted for codes without a key: the next event is the marker key.
    EXPECT_FALSE(poster->keyPressMac(10));
    EXPECT_FALSE(poster->keyPressMac(70000));
    EXPECT_FALSE(poster->keyPress(0x0FFFFFF0));
    ASSERT_TRUE(poster->keyPress(XK_z));
    auto marker = window.nextKey();
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->type, KeyPress);
    EXPECT_EQ(marker->keysym, static_cast<KeySym>(XK_z));
}

}  // namespace
}  // namespace marv::platform::x11
