#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtScreens.h"
#include "platform/x11/X11EventPoster.h"
#include "platform/x11/X11OverlayWindows.h"
#include "platform/x11/X11WindowServer.h"
#include "sharing/DrawModel.h"
#include "sharing/ScreenRecorder.h"
#include "shell/DrawView.h"
#include "shell/RegionSelectorViewController.h"
#include "shell/ToolbarViewController.h"
#include "support/Prerequisite.h"
#include "support/SpinEventLoop.h"
#include "support/X11RecordingWindow.h"
#include "support/X11TestWindow.h"

// Xlib last: it defines None, Bool and Status, names that gtest and Qt use.
// clang-format off
#include "support/X11Probe.h"
#include <X11/extensions/shape.h>
// clang-format on

namespace marv::shell {
namespace {

using namespace std::chrono_literals;
using support::spinUntil;
using testsupport::X11RecordingWindow;
using testsupport::X11TestWindow;

class CountingDelegate : public RegionSelectorDelegate {
public:
    void endScreenSharing() override { ++calls; }
    int calls = 0;
};

// The overlay against real windows of another X client under a real window manager, with the
// application's own platform parts.
class RegionSelectorX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!qApp && X11TestWindow::displayAvailable()) {
            qputenv("QT_QPA_PLATFORM", "xcb");
            static int argc = 1;
            static char name[] = "overlay-x11-test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    void SetUp() override {
        if (!X11TestWindow::displayAvailable()) {
            MARV_MISSING_TOOL("no X display (run under scripts/xsession.sh)");
        }
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        windowServer = platform::x11::X11WindowServer::create();
        auto overlayWindows = platform::x11::X11OverlayWindows::create();
        ASSERT_TRUE(windowServer && overlayWindows);
        platform::MainQueue::install(std::make_shared<platform::qt::QtMainQueue>());
        platform::WindowServer::install(windowServer);
        platform::Screens::install(std::make_shared<platform::qt::QtScreens>());
        platform::OverlayWindows::install(overlayWindows);
        sharing::DrawModel::shared().strokes.clear();
    }

    void TearDown() override {
        if (overlay) {
            overlay->closeOverlay();
        }
        if (display) {
            XCloseDisplay(display);
        }
        sharing::DrawModel::shared().strokes.clear();
    }

    void open(std::uint32_t window) {
        overlay = RegionSelectorViewController::create();
        overlay->sharedWinId = window;
        overlay->isWindow = true;
        overlay->delegate = delegate;
        overlay->present();
    }

    // Where the server has a toolkit window's client area, in root coordinates.
    QRect rootGeometry(const QWidget* widget) {
        return testsupport::rootGeometry(display, static_cast<Window>(widget->winId()));
    }

    bool viewable(const QWidget* widget) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, static_cast<Window>(widget->winId()), &attributes) &&
               attributes.map_state == IsViewable;
    }

    int shapeRectangles(const QWidget* widget, int kind) {
        int count = 0;
        int ordering = 0;
        XRectangle* rects = XShapeGetRectangles(display, static_cast<Window>(widget->winId()), kind,
                                                &count, &ordering);
        if (rects) {
            XFree(rects);
        }
        return count;
    }

    // Entries of the annotation list that begin a stroke (a press on the drawing pane).
    static std::size_t strokeMoves() {
        const auto& strokes = sharing::DrawModel::shared().strokes;
        return static_cast<std::size_t>(std::count_if(
            strokes.begin(), strokes.end(),
            [](const auto& stroke) { return stroke && stroke->isMove.value_or(false); }));
    }

    bool hasState(const QWidget* widget, const char* name) {
        return testsupport::hasAtom(display, static_cast<Window>(widget->winId()), "_NET_WM_STATE",
                                    name);
    }

    // The rectangle the overlay must have round the window's client area.
    static QRect around(const X11TestWindow& window, int width, int height) {
        auto [x, y] = window.rootPosition();
        return QRect(x - 1, y - 1, width + 2, height + 2);
    }

    Display* display = nullptr;
    std::shared_ptr<platform::x11::X11WindowServer> windowServer;
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    std::shared_ptr<RegionSelectorViewController> overlay;
};

TEST_F(RegionSelectorX11Test, FramesAndFollowsAMovedWindowAboveTheOthersLettingClicksThrough) {
    auto shared = X11TestWindow::create(X11TestWindow::solid(300, 200, 600, 400, 0x20A040));
    ASSERT_TRUE(shared);
    open(shared->id());
    QWidget* frame = overlay->window();
    QWidget* toolbar = overlay->currentToolBar->window();
    ASSERT_TRUE(spinUntil([&] { return rootGeometry(frame) == around(*shared, 600, 400); }))
        << "overlay at " << rootGeometry(frame).x() << "," << rootGeometry(frame).y();
    ASSERT_TRUE(spinUntil([&] {
        return rootGeometry(toolbar).topLeft() ==
               around(*shared, 600, 400).topRight() + QPoint(1, 0);
    }));
    EXPECT_TRUE(spinUntil([&] { return hasState(frame, "_NET_WM_STATE_ABOVE"); }));
    // Tool surfaces: no taskbar, pager or window switcher lists them.
    for (const QWidget* surface : {frame, toolbar}) {
        EXPECT_TRUE(spinUntil([&] {
            return hasState(surface, "_NET_WM_STATE_SKIP_TASKBAR") &&
                   hasState(surface, "_NET_WM_STATE_SKIP_PAGER");
        }));
    }
    // Without a compositor only the border ring is drawn; no part takes the pointer.
    EXPECT_EQ(shapeRectangles(frame, ShapeBounding), 4);
    EXPECT_EQ(shapeRectangles(frame, ShapeInput), 0);
    const auto location = overlay->lastLocation;

    ASSERT_TRUE(shared->move(420, 260));
    EXPECT_TRUE(spinUntil([&] { return rootGeometry(frame) == around(*shared, 600, 400); }));
    EXPECT_TRUE(spinUntil([&] {
        return rootGeometry(toolbar).topLeft() ==
               around(*shared, 600, 400).topRight() + QPoint(1, 0);
    }));
    ASSERT_TRUE(overlay->lastLocation);
    EXPECT_NE(overlay->lastLocation, location);

    // The pointer tool drops the overlay beneath ordinary windows.
    overlay->didSelectTool(kPointerTool);
    EXPECT_TRUE(spinUntil([&] { return hasState(frame, "_NET_WM_STATE_BELOW"); }));
    EXPECT_FALSE(hasState(frame, "_NET_WM_STATE_ABOVE"));
    EXPECT_EQ(delegate->calls, 0);
}

TEST_F(RegionSelectorX11Test, EveryShowKeepsTheToolStatesAndStaysOnTop) {
    auto shared = X11TestWindow::create(X11TestWindow::solid(260, 180, 500, 350, 0x40A020));
    ASSERT_TRUE(shared);
    // Both windows stay above ordinary windows and out of taskbars and pagers; a state lost to
    // a write that overtakes another never comes back, so waiting on all of them shows it.
    const char* const expected[] = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                    "_NET_WM_STATE_SKIP_PAGER"};
    for (int show = 0; show < 20; ++show) {
        SCOPED_TRACE(show);
        open(shared->id());
        for (const QWidget* surface : {overlay->window(), overlay->currentToolBar->window()}) {
            std::string missing;
            EXPECT_TRUE(spinUntil([&] {
                missing.clear();
                for (const char* state : expected) {
                    if (!hasState(surface, state)) {
                        missing += std::string(state) + " ";
                    }
                }
                return viewable(surface) && missing.empty();
            })) << (surface == overlay->window() ? "overlay" : "toolbar")
                << " lacks " << missing;
        }
        overlay->closeOverlay();
        overlay.reset();
    }
    EXPECT_EQ(delegate->calls, 0);
}

TEST_F(RegionSelectorX11Test, ClicksReachTheSharedWindowExceptWhileDrawing) {
    auto shared = X11RecordingWindow::create(350, 250);
    ASSERT_TRUE(shared);
    auto poster = platform::x11::X11EventPoster::create();
    ASSERT_TRUE(poster);
    open(shared->id());
    auto [x, y] = shared->origin();
    ASSERT_TRUE(spinUntil(
        [&] { return rootGeometry(overlay->window()) == QRect(x - 1, y - 1, 402, 302); }));
    auto click = [&](double dx) {
        shared->drain();
        const platform::EventPoint point{x + 200.0 + dx, y + 150.0};
        poster->leftDown(point);
        poster->leftUp(point);
    };
    // The window manager copies a changed input shape to the frame it wraps round the overlay
    // a moment later; until then a click may land on that frame, so clicks are repeated until
    // one arrives (or the deadline passes).
    auto clickUntilReceived = [&](double dx) {
        std::optional<X11RecordingWindow::Event> press;
        spinUntil(
            [&] {
                click(dx);
                spinUntil(
                    [&] {
                        return (press = shared->nextOf(X11RecordingWindow::Type::ButtonDown, 0ms))
                            .has_value();
                    },
                    200ms);
                return press.has_value();
            },
            10s);
        return press;
    };
    // Framing: the overlay lies above the window and lets its clicks through.
    auto press = clickUntilReceived(0);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->rootX, x + 200);

    // Drawing, chosen with a real click on the toolbar's Draw button: the pane takes the click
    // (a stroke begins) and the window gets none. The frame takes the pane's input shape a moment
    // later here too: a click that lands on the window before then is clicked again. Each click is
    // settled (drawn or received) before the next, so a late press of one is never taken for
    // another's.
    QAbstractButton* draw = overlay->currentToolBar->btnDraw;
    const QRect toolbarAt = rootGeometry(overlay->currentToolBar->window());
    const QPoint drawAt = toolbarAt.topLeft() + draw->geometry().center();
    poster->leftDown({double(drawAt.x()), double(drawAt.y())});
    poster->leftUp({double(drawAt.x()), double(drawAt.y())});
    ASSERT_TRUE(spinUntil([&] { return overlay->isDrawing; }));
    ASSERT_TRUE(spinUntil([&] { return shapeRectangles(overlay->window(), ShapeInput) == 1; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay->window()));
    bool drawn = false;
    for (int attempt = 0; attempt < 20 && !drawn; ++attempt) {
        const auto movesBefore = strokeMoves();
        click(10);
        bool received = false;
        ASSERT_TRUE(spinUntil([&] {
            drawn = strokeMoves() > movesBefore;
            received = shared->nextOf(X11RecordingWindow::Type::ButtonDown, 0ms).has_value();
            return drawn || received;
        }));
    }
    ASSERT_TRUE(drawn);
    // X gives a press to one client only: the pane had it, so none may have reached the window
    // by the time the server answers a round trip.
    EXPECT_FALSE(shared->receivedOf(X11RecordingWindow::Type::ButtonDown));

    // Pointer: through again.
    overlay->didSelectTool(kPointerTool);
    ASSERT_TRUE(spinUntil([&] { return shapeRectangles(overlay->window(), ShapeInput) == 0; }));
    press = clickUntilReceived(20);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->rootX, x + 220);
    EXPECT_EQ(delegate->calls, 0);
}

TEST_F(RegionSelectorX11Test, WindowLeavingTheScreenEndsTheSessionWithinATick) {
    for (const bool minimise : {false, true}) {
        SCOPED_TRACE(minimise ? "minimised" : "closed");
        delegate->calls = 0;
        auto shared = X11TestWindow::create(X11TestWindow::solid(250, 250, 500, 300, 0x8040C0));
        ASSERT_TRUE(shared);
        open(shared->id());
        ASSERT_TRUE(spinUntil([&] { return viewable(overlay->window()); }));
        ASSERT_TRUE(spinUntil([&] { return viewable(overlay->currentToolBar->window()); }));
        if (minimise) {
            ASSERT_TRUE(shared->minimise());
        } else {
            shared->destroy();
        }
        EXPECT_TRUE(spinUntil([&] { return delegate->calls > 0; }));
        EXPECT_TRUE(spinUntil([&] {
            return !viewable(overlay->window()) && !viewable(overlay->currentToolBar->window());
        }));
        // Closing stops the tracking timer; that no tick follows is the virtual-clock test's.
        overlay->closeOverlay();
        EXPECT_TRUE(!overlay->timer || !overlay->timer->isValid());
    }
}

TEST_F(RegionSelectorX11Test, ClosedBeforeTheFirstTickNeverTicks) {
    // A window number that no window has: the first step already ends the session, and its
    // owner closes the overlay before the tracking timer is made.
    open(0x7FFFFFF0);
    EXPECT_EQ(delegate->calls, 1);
    overlay->closeOverlay();
    // The tracking step posted by present() runs now and makes no timer for a closed overlay.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(delegate->calls, 1);
    EXPECT_FALSE(overlay->timer);
    EXPECT_FALSE(overlay->window()->isVisible());
}

TEST_F(RegionSelectorX11Test, StrokesDrawnOnTheOverlayAreBurntIntoTheCapturedWindow) {
    constexpr int kWidth = 600;
    constexpr int kHeight = 500;
    auto shared = X11TestWindow::create(X11TestWindow::solid(200, 150, kWidth, kHeight, 0xFFFFFF));
    ASSERT_TRUE(shared);
    windowServer->beginWindowCapture(shared->id());
    open(shared->id());
    ASSERT_TRUE(spinUntil(
        [&] { return rootGeometry(overlay->window()) == around(*shared, kWidth, kHeight); }));
    QTest::mouseClick(overlay->currentToolBar->btnDraw.data(), Qt::LeftButton);
    DrawView* view = overlay->drawView;
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay->window()));
    // The drawing pane now takes the pointer over the whole window.
    EXPECT_TRUE(spinUntil([&] { return shapeRectangles(overlay->window(), ShapeInput) == 1; }));

    // A horizontal line 100 pixels long along row 150 of the window (row 151 of the overlay,
    // which is one pixel larger on every side).
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, 151));
    for (int x = 120; x <= 200; x += 20) {
        QTest::mouseMove(view, QPoint(x, 151));
    }
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(200, 151));

    // Without a compositor the pane shows the window's last image under the grey veil (white
    // 0.5 at alpha 0.2 over white) and the stroke itself in black.
    auto [left, top] = shared->rootPosition();
    auto screenAt = [this](int x, int y) {
        auto screen = windowServer->screenImage();
        const std::uint8_t* p = screen->data + y * screen->stride + x * 4;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    ASSERT_TRUE(spinUntil([&] {
        auto veiled = screenAt(left + 300, top + 200);
        auto stroke = screenAt(left + 150 - 1, top + 151 - 1);
        return std::abs(veiled[0] - 230) <= 3 && std::abs(veiled[1] - 230) <= 3 &&
               stroke[0] < 0x60 && stroke[1] < 0x60 && stroke[2] < 0x60;
    })) << "pane pixel "
        << screenAt(left + 300, top + 200)[0];

    std::optional<platform::WindowImage> image;
    ASSERT_TRUE(
        spinUntil([&] { return (image = windowServer->windowImage(shared->id())).has_value(); }));
    windowServer->endWindowCapture(shared->id());
    ASSERT_EQ(image->width, kWidth);
    // The 2-pixel line lies on the boundary above the window's row 150 in the image's pixels:
    // it covers the rows that the line's edges enclose (149 and 150 at the window's size; 269
    // and 270 of a 1600 x 900 frame, where the window's rows are 1.8 rows high), and nothing
    // above.
    const struct {
        float width, height;
        int firstRow, lastRow, left, right;
    } frames[] = {{kWidth, kHeight, 149, 150, 105, 195}, {1600, 900, 269, 270, 280, 520}};
    for (const auto& f : frames) {
        SCOPED_TRACE(f.width);
        sharing::ScreenRecorder::Bitmap bitmap;
        ASSERT_TRUE(sharing::ScreenRecorder::redraw(*image, f.width, f.height, 1.0, 1.0,
                                                    sharing::DrawModel::shared().strokes, bitmap));
        auto dark = [&bitmap](int column, int row) {
            const std::uint8_t* p = &bitmap.pixels[(row * bitmap.width + column) * 4];
            return p[0] < 0x80 && p[1] < 0x80 && p[2] < 0x80;
        };
        for (int column : {f.left, (f.left + f.right) / 2, f.right}) {
            SCOPED_TRACE(column);
            for (int row = f.firstRow; row <= f.lastRow; ++row) {
                EXPECT_TRUE(dark(column, row)) << "row " << row;
            }
            EXPECT_FALSE(dark(column, f.firstRow - 1));
            EXPECT_FALSE(dark(column, f.lastRow + 1));
        }
        EXPECT_FALSE(dark(f.right * 2, f.firstRow));
        EXPECT_FALSE(dark(f.left / 3, f.firstRow));
    }
}

}  // namespace
}  // namespace marv::shell
