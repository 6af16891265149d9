#include "shell/OverlayScreensFixture.h"

namespace marv::shell {
namespace {

// Qt at twice the scale (it then reports a 1920 x 1080 screen as 960 x 540) on one screen of
// 1920 x 1080 pixels: the overlay, the toolbar and the remote pointer stay in X pixels.
class OverlayScaledX11Test : public OverlayScreensFixture {
protected:
    static void SetUpTestSuite() { startDisplay(1920, 1080, {}, "2"); }
    static void TearDownTestSuite() { stopDisplay(); }
};

TEST_F(OverlayScaledX11Test, OverlayAndToolbarInPixels) {
    ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), 2.0);
    checkOverlays({
        {"odd position and size", QRect(101, 120, 600, 500), QRect(100, 119, 602, 502),
         QPoint(702, 119)},
        {"at the right edge: inside the top-right corner", QRect(1501, 301, 419, 300),
         QRect(1500, 300, 421, 302), QPoint(-1, 300), 1920},
        {"near the bottom: lifted onto the screen", QRect(301, 801, 400, 200),
         QRect(300, 800, 402, 202), QPoint(702, 1080 - 300)},
    });
}

TEST_F(OverlayScaledX11Test, RemotePointerInPixels) {
    checkDesktopPointer({
        {"centre", 0.5f, 0.5f, QPoint(960, 540)},
        {"upper left quarter", 0.25f, 0.75f, QPoint(480, 270)},
        {"near the bottom right", 0.9f, 0.1f, QPoint(1728, 972)},
    });
}

}  // namespace
}  // namespace marv::shell
