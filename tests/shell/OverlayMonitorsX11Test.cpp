/*
 * Checks screen geometry, overlay placement and remote-pointer mapping on a private X server with
 * two monitors of unequal height. The shared checks come from the fixture, and each row here gives
 * the expected results in root pixels.
 */
#include "shell/OverlayScreensFixture.h"

namespace marv::shell {
namespace {

// A 1200 x 900 primary monitor with a 720 x 1080 one to its right, tops level, on a 2000 x 1200
// screen (the root window, which a desktop capture takes whole).
class OverlayMonitorsX11Test : public OverlayScreensFixture {
protected:
    static void SetUpTestSuite() {
        // Monitor entries are x, y, width, height and a primary flag; a null scale factor leaves
        // Qt unscaled.
        startDisplay(2000, 1200, {{0, 0, 1200, 900, true}, {1200, 0, 720, 1080, false}}, nullptr);
    }
    static void TearDownTestSuite() { stopDisplay(); }
};

TEST_F(OverlayMonitorsX11Test, ScreensAndTheCapturedArea) {
    EXPECT_EQ(screens->screenBounds(),
              (std::vector<platform::WindowBounds>{{0, 0, 1200, 900}, {1200, 0, 720, 1080}}));
    EXPECT_EQ(screens->mainScreenFrame(), (platform::ScreenFrame{0, 0, 1200, 900}));
    // -180 is 900 - 1080, which fits a y measured upwards from the primary's bottom edge.
    EXPECT_EQ(screens->screenFrames()[1], (platform::ScreenFrame{1200, -180, 720, 1080}));
    auto image = windowServer->screenImage();
    ASSERT_TRUE(image);
    // The desktop is the whole 2000 x 1200 root, larger than the monitors' 1920 x 1080 union.
    EXPECT_EQ(screens->desktopBounds(), (platform::WindowBounds{0, 0, 2000, 1200}));
    EXPECT_EQ(image->width, 2000);
    EXPECT_EQ(image->height, 1200);
}

TEST_F(OverlayMonitorsX11Test, OverlayAndToolbarInRootCoordinates) {
    // The overlay is the window grown by a pixel each side, with the toolbar at its right edge,
    // for example 1250 + 402 = 1652. A right edge of 1911 is the overlay's own, and 1200 is the
    // primary's.
    checkOverlays({
        {"on the taller screen", QRect(1251, 120, 400, 300), QRect(1250, 119, 402, 302),
         QPoint(1652, 119)},
        {"lower edge below the primary's", QRect(1300, 700, 400, 300), QRect(1299, 699, 402, 302),
         QPoint(1701, 699)},
        {"spanning both, mostly on the second", QRect(1000, 200, 500, 400),
         QRect(999, 199, 502, 402), QPoint(1501, 199)},
        {"near the second's right edge: inside the top-right corner", QRect(1490, 100, 420, 300),
         QRect(1489, 99, 422, 302), QPoint(-1, 99), 1911},
        {"at the primary's right edge: kept on the primary", QRect(700, 100, 500, 300),
         QRect(699, 99, 502, 302), QPoint(-1, 99), 1200},
    });
}

TEST_F(OverlayMonitorsX11Test, RemotePointerOnTheCapturedArea) {
    // x is posX times 2000 and y is (1 - posY) times 1200, for example 0.9, 0.1 gives 1800, 1080.
    checkDesktopPointer({
        {"centre", 0.5f, 0.5f, QPoint(1000, 600)},
        {"on the primary", 0.25f, 0.75f, QPoint(500, 300)},
        {"low on the second", 0.9f, 0.1f, QPoint(1800, 1080)},
    });
}

}  // namespace
}  // namespace marv::shell
