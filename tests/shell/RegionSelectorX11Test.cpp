#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtScreens.h"
#include "platform/x11/X11OverlayWindows.h"
#include "platform/x11/X11WindowServer.h"
#include "sharing/DrawModel.h"
#include "sharing/ScreenRecorder.h"
#include "shell/DrawView.h"
#include "shell/RegionSelectorViewController.h"
#include "shell/ToolbarViewController.h"
#include "support/SpinEventLoop.h"
#include "support/X11TestWindow.h"

// Xlib last: it defines None, Bool and Status, names that gtest and Qt use.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/shape.h>
// clang-format on

namespace marv::shell {
namespace {

using namespace std::chrono_literals;
using support::spinUntil;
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
            GTEST_SKIP() << "no X display (run under scripts/xsession.sh)";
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
        const Window id = static_cast<Window>(widget->winId());
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, id, &attributes)) {
            return {};
        }
        int x = 0;
        int y = 0;
        Window child;
        XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return QRect(x, y, attributes.width, attributes.height);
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

    bool hasState(const QWidget* widget, const char* name) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, static_cast<Window>(widget->winId()),
                           XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data);
        if (!data) {
            return false;
        }
        const Atom wanted = XInternAtom(display, name, False);
        auto* atoms = reinterpret_cast<Atom*>(data);
        const bool found = std::find(atoms, atoms + count, wanted) != atoms + count;
        XFree(data);
        return found;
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
        overlay->closeOverlay();
        const int calls = delegate->calls;
        QTest::qWait(0);
        spinUntil([] { return false; }, 300ms);
        EXPECT_EQ(delegate->calls, calls);
    }
}

TEST_F(RegionSelectorX11Test, StrokesDrawnOnTheOverlayAreBurntIntoTheCapturedWindow) {
    constexpr int kWidth = 600;
    constexpr int kHeight = 400;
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

    // A horizontal line 100 points long, 100 points below the overlay's top.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, 100));
    for (int x = 120; x <= 200; x += 20) {
        QTest::mouseMove(view, QPoint(x, 100));
    }
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(200, 100));

    std::optional<platform::WindowImage> image;
    ASSERT_TRUE(
        spinUntil([&] { return (image = windowServer->windowImage(shared->id())).has_value(); }));
    windowServer->endWindowCapture(shared->id());
    ASSERT_EQ(image->width, kWidth);
    sharing::ScreenRecorder::Bitmap bitmap;
    ASSERT_TRUE(sharing::ScreenRecorder::redraw(*image, kWidth, kHeight, 1.0, 1.0,
                                                sharing::DrawModel::shared().strokes, bitmap));
    auto dark = [&bitmap](int column, int row) {
        const std::uint8_t* p = &bitmap.pixels[(row * bitmap.width + column) * 4];
        return p[0] < 0x80 && p[1] < 0x80 && p[2] < 0x80;
    };
    // The point (x, 100) from the overlay's top is (x, height + 2 - 100) from its bottom, which
    // the capture puts at row height - (height + 2 - 100) of the window's image.
    const int row = 100 - 2;
    for (int column : {105, 150, 195}) {
        SCOPED_TRACE(column);
        EXPECT_TRUE(dark(column, row) || dark(column, row - 1) || dark(column, row + 1));
        EXPECT_FALSE(dark(column, row + 10));
    }
    EXPECT_FALSE(dark(300, row));
    EXPECT_FALSE(dark(50, row));
}

}  // namespace
}  // namespace marv::shell
