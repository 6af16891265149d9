#include "platform/x11/X11OverlayWindows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "support/PollUntil.h"
#include "support/PrivateXServer.h"
#include "support/X11TestWindow.h"

// Xlib last: it defines None, Bool and Status, names that gtest uses.
#include "support/X11Probe.h"

namespace marv::platform::x11 {
namespace {

// On a server of the test's own with openbox: a window of a second client (the toolkit's
// stand-in) and the overlay windows' own connection.
class X11OverlayWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = testsupport::PrivateXServer::start(800, 600, {});
        if (!server) {
            GTEST_SKIP() << "no private X server (Xvfb and openbox)";
        }
        // The test windows find the server in DISPLAY.
        setenv("DISPLAY", server->displayName().c_str(), 1);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        windows = X11OverlayWindows::create(server->displayName());
        ASSERT_TRUE(windows);
    }

    void TearDown() override {
        windows.reset();
        if (display) {
            XCloseDisplay(display);
        }
    }

    bool hasState(Window window, const char* name) {
        return testsupport::hasAtom(display, window, "_NET_WM_STATE", name);
    }

    std::unique_ptr<testsupport::PrivateXServer> server;
    Display* display = nullptr;
    std::shared_ptr<X11OverlayWindows> windows;
};

TEST_F(X11OverlayWindowsTest, ToolStatesAreAskedOfTheWindowManagerOnceShown) {
    // Shown and managed: the window manager adds the skip states. (It announces itself before
    // it takes windows on, and a window mapped while it still starts stays unmanaged: a fresh
    // window is tried until it takes one on.)
    std::unique_ptr<testsupport::X11TestWindow> shown;
    ASSERT_TRUE(support::pollUntil(
        [&] {
            shown = testsupport::X11TestWindow::create(
                testsupport::X11TestWindow::solid(120, 90, 240, 160, 0x208040),
                std::chrono::milliseconds(500));
            return shown != nullptr;
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(shown);
    EXPECT_TRUE(windows->skipTaskbarAndPager(shown->id()));
    EXPECT_TRUE(support::pollUntil([&] {
        return hasState(shown->id(), "_NET_WM_STATE_SKIP_TASKBAR") &&
               hasState(shown->id(), "_NET_WM_STATE_SKIP_PAGER");
    }));

    // Unmapped, the property is the toolkit's (it writes its own states there before it maps
    // the window, on its own connection): it is left alone.
    const Window unmapped =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 200, 150, 0, 0, 0);
    Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(display, unmapped, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&above), 1);
    XSync(display, False);
    EXPECT_TRUE(windows->skipTaskbarAndPager(unmapped));
    EXPECT_TRUE(hasState(unmapped, "_NET_WM_STATE_ABOVE"));
    EXPECT_FALSE(hasState(unmapped, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_FALSE(hasState(unmapped, "_NET_WM_STATE_SKIP_PAGER"));
    XDestroyWindow(display, unmapped);
    XSync(display, False);
}

}  // namespace
}  // namespace marv::platform::x11
