#include <cstdlib>

#include "shell/OverlayScreensFixture.h"

// The Qt scale factor of this build of the suite (one per process: Qt reads it once), and the
// suite's name under it.
#ifndef MARV_QT_SCALE_FACTOR
#define MARV_QT_SCALE_FACTOR "2"
#define MARV_SCALED_SUITE OverlayScaledX11Test
#endif

namespace marv::shell {
namespace {

// Qt scaled (at 2 it reports a 1920 x 1080 screen as 960 x 540; 1.5 names no pixel edge for
// every other unit) on one screen of 1920 x 1080 pixels: the overlay, the toolbar and the remote
// pointer stay in X pixels, and what Qt paints covers the windows the server has.
class OverlayScaledFixture : public OverlayScreensFixture {
protected:
    static void SetUpTestSuite() { startDisplay(1920, 1080, {}, MARV_QT_SCALE_FACTOR); }
    static void TearDownTestSuite() { stopDisplay(); }
};
using MARV_SCALED_SUITE = OverlayScaledFixture;

TEST_F(MARV_SCALED_SUITE, OverlayAndToolbarInPixels) {
    ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), std::atof(MARV_QT_SCALE_FACTOR));
    checkOverlays({
        {"odd position and size", QRect(101, 120, 600, 500), QRect(100, 119, 602, 502),
         QPoint(702, 119)},
        {"at the right edge: inside the top-right corner", QRect(1501, 301, 419, 300),
         QRect(1500, 300, 421, 302), QPoint(-1, 300), 1920},
        {"near the bottom: lifted onto the screen", QRect(301, 861, 400, 200),
         QRect(300, 860, 402, 202), QPoint(702, -1), 0, 1080},
    });
}

TEST_F(MARV_SCALED_SUITE, BorderToolbarAndDrawingPaneCoverTheirWindows) {
    checkPainted({
        {"even position and size", QRect(200, 150, 600, 400), QPoint(795, 545)},
        {"odd position and size", QRect(101, 121, 603, 501), QPoint(699, 617)},
        {"small, odd size", QRect(1001, 601, 161, 123), QPoint(1157, 719)},
    });
}

TEST_F(MARV_SCALED_SUITE, RemotePointerInPixels) {
    checkDesktopPointer({
        {"centre", 0.5f, 0.5f, QPoint(960, 540)},
        {"upper left quarter", 0.25f, 0.75f, QPoint(480, 270)},
        {"near the bottom right", 0.9f, 0.1f, QPoint(1728, 972)},
    });
}

}  // namespace
}  // namespace marv::shell
