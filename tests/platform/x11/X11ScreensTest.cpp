#include "platform/x11/X11Screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/PollUntil.h"
#include "support/PrivateXServer.h"

// Xlib last: it defines None, Bool and Status, names that gtest uses.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace marv::platform::x11 {
namespace {

// The screens of a server of the test's own while another client (the test's connection, as a
// display settings tool would) sets and deletes RandR monitors.
class X11ScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = testsupport::PrivateXServer::start(1600, 900, {});
        if (!server) {
            GTEST_SKIP() << "no private X server (Xvfb and openbox)";
        }
        display = XOpenDisplay(server->displayName().c_str());
        ASSERT_NE(display, nullptr);
        screens = X11Screens::create(server->displayName());
        ASSERT_TRUE(screens);
    }

    void TearDown() override {
        screens.reset();
        if (display) {
            XCloseDisplay(display);
        }
    }

    // Sets a monitor of this client's and waits until the server has taken it.
    void setMonitor(const char* name, const WindowBounds& bounds, bool primary) {
        testsupport::PrivateXServer::setMonitor(
            display, name,
            {static_cast<int>(bounds.x), static_cast<int>(bounds.y), static_cast<int>(bounds.width),
             static_cast<int>(bounds.height), primary});
        XSync(display, False);
    }

    void deleteMonitor(const char* name) {
        XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, name, False));
        XSync(display, False);
    }

    static std::vector<WindowBounds> sorted(std::vector<WindowBounds> bounds) {
        std::sort(bounds.begin(), bounds.end(),
                  [](const auto& a, const auto& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
        return bounds;
    }

    // The notice of a change travels to the screens' connection beside the change itself: the
    // layout is asked for until it shows the change or the deadline passes.
    bool screensBecome(const std::vector<WindowBounds>& wanted) {
        return support::pollUntil(
            [&] { return sorted(screens->screenBounds()) == sorted(wanted); });
    }

    std::unique_ptr<testsupport::PrivateXServer> server;
    Display* display = nullptr;
    std::shared_ptr<X11Screens> screens;
};

TEST_F(X11ScreensTest, TheLayoutFollowsMonitorsSetAndDeletedByAnotherClient) {
    const WindowBounds whole{0, 0, 1600, 900};
    const WindowBounds left{0, 0, 800, 900};
    const WindowBounds right{800, 0, 800, 900};
    EXPECT_EQ(screens->screenBounds(), std::vector<WindowBounds>{whole});
    // Asked again with nothing changed: the same answer, from what was kept.
    EXPECT_EQ(screens->screenBounds(), std::vector<WindowBounds>{whole});

    struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<WindowBounds> screens;
        WindowBounds main;
    };
    const std::vector<Step> steps = {
        {"split in two, the left one primary",
         [&] {
             setMonitor("TEST-LEFT", left, true);
             setMonitor("TEST-RIGHT", right, false);
         },
         {left, right},
         left},
        {"the right one replaced by a smaller one",
         [&] {
             deleteMonitor("TEST-RIGHT");
             setMonitor("TEST-BELOW", WindowBounds{800, 450, 800, 450}, false);
         },
         {left, WindowBounds{800, 450, 800, 450}},
         left},
        {"the smaller one deleted", [&] { deleteMonitor("TEST-BELOW"); }, {left}, left},
        {"the left one deleted: the server's own again",
         [&] { deleteMonitor("TEST-LEFT"); },
         {whole},
         whole},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        ASSERT_TRUE(screensBecome(step.screens));
        // The other readings come from the same layout.
        const auto main = screens->mainScreenFrame();
        ASSERT_TRUE(main);
        EXPECT_EQ(main->width, step.main.width);
        EXPECT_EQ(main->height, step.main.height);
        EXPECT_EQ(screens->screenFrames().size(), step.screens.size());
        EXPECT_EQ(screens->desktopBounds(), whole);
    }
}

}  // namespace
}  // namespace marv::platform::x11
