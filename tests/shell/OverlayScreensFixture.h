#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/FakeScreenShareService.h"
#include "platform/EventPoster.h"
#include "platform/NotificationCenter.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/x11/X11EventPoster.h"
#include "platform/x11/X11OverlayWindows.h"
#include "platform/x11/X11Screens.h"
#include "platform/x11/X11WindowServer.h"
#include "sharing/DrawModel.h"
#include "shell/DrawView.h"
#include "shell/MainWindowViewController.h"
#include "shell/RegionSelectorViewController.h"
#include "shell/RemoteControlInjector.h"
#include "shell/ScreenShareAction.h"
#include "shell/ToolbarViewController.h"
#include "shell/WindowItem.h"
#include "support/PrivateXServer.h"
#include "support/SpinEventLoop.h"
#include "support/X11TestWindow.h"

// Xlib last: it defines None, Bool and Status, names that gtest and Qt use.
#include <X11/Xutil.h>
#include "support/X11Probe.h"

namespace marv::shell {

// The overlay, its toolbar and the remote pointer on an X server of the suite's own, whose screen
// layout and Qt scale factor each suite chooses; every expectation is in X pixels.
class OverlayScreensFixture : public ::testing::Test {
protected:
    struct OverlayCase {
        const char* name;
        QRect client;
        QRect overlay;
        // The toolbar's top-left corner; a negative x counts from the given right edge less the
        // toolbar's width, a negative y from the given bottom edge less its height.
        QPoint toolbar;
        int rightEdge = 0;
        int bottomEdge = 0;
    };
    // A shared window, and a press over it near its bottom-right corner (root coordinates, X
    // pixels): the point the drawing pane must record for it is measured from the window's
    // bottom-left corner, y upwards.
    struct PaintCase {
        const char* name;
        QRect client;
        QPoint press;
    };
    struct PointerCase {
        const char* name;
        float posX;
        float posY;
        QPoint at;
    };

    // Starts the server and Qt on it (scaled by the factor when one is given). Called once per
    // process from SetUpTestSuite, since Qt reads its display and scale at start.
    static void startDisplay(int width, int height,
                             const std::vector<testsupport::PrivateXServer::Monitor>& monitors,
                             const char* scaleFactor) {
        server() = testsupport::PrivateXServer::start(width, height, monitors);
        if (!server()) {
            return;
        }
        setenv("DISPLAY", server()->displayName().c_str(), 1);
        qputenv("QT_QPA_PLATFORM", "xcb");
        if (scaleFactor) {
            qputenv("QT_SCALE_FACTOR", scaleFactor);
        }
        static int argc = 1;
        static char name[] = "overlay-screens-test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }

    static void stopDisplay() {
        delete qApp;
        server().reset();
    }

    static std::unique_ptr<testsupport::PrivateXServer>& server() {
        static std::unique_ptr<testsupport::PrivateXServer> running;
        return running;
    }

    void SetUp() override {
        if (!server()) {
            GTEST_SKIP() << "no private X server (Xvfb and openbox)";
        }
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        windowServer = platform::x11::X11WindowServer::create();
        screens = platform::x11::X11Screens::create();
        auto overlayWindows = platform::x11::X11OverlayWindows::create();
        auto poster = platform::x11::X11EventPoster::create();
        ASSERT_TRUE(windowServer && screens && overlayWindows && poster);
        platform::MainQueue::install(std::make_shared<platform::qt::QtMainQueue>());
        platform::NotificationCenter::install(nullptr);
        platform::WindowServer::install(windowServer);
        platform::Screens::install(screens);
        platform::OverlayWindows::install(overlayWindows);
        platform::EventPoster::install(poster);
        sharing::DrawModel::shared().strokes.clear();
    }

    void TearDown() override {
        if (overlay) {
            overlay->closeOverlay();
            overlay.reset();
        }
        if (display) {
            XCloseDisplay(display);
        }
    }

    QRect rootGeometry(Window id) { return testsupport::rootGeometry(display, id); }
    QRect rootGeometry(const QWidget* widget) {
        return rootGeometry(static_cast<Window>(widget->winId()));
    }
    bool hasAtom(const QWidget* widget, const char* property, const char* name) {
        return testsupport::hasAtom(display, static_cast<Window>(widget->winId()), property, name);
    }

    // A window of another client whose client area lies exactly at `rect` (the window manager's
    // frame shifts a requested position; the request is corrected by that shift).
    std::unique_ptr<testsupport::X11TestWindow> windowAt(const QRect& rect) {
        auto window = testsupport::X11TestWindow::create(testsupport::X11TestWindow::solid(
            rect.x(), rect.y(), rect.width(), rect.height(), 0x3060A0));
        if (!window) {
            return nullptr;
        }
        QPoint requested = rect.topLeft();
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto [x, y] = window->rootPosition();
            if (x == rect.x() && y == rect.y()) {
                return window;
            }
            requested += rect.topLeft() - QPoint(x, y);
            window->move(requested.x(), requested.y());
        }
        auto [x, y] = window->rootPosition();
        if (x != rect.x() || y != rect.y()) {
            ADD_FAILURE() << "window at " << x << "," << y;
            return nullptr;
        }
        return window;
    }

    // Makes a window of another client at `client` (kept in `windows`) and opens the overlay on
    // it.
    void openOver(const QRect& client,
                  std::vector<std::unique_ptr<testsupport::X11TestWindow>>& windows) {
        windows.push_back(windowAt(client));
        auto& shared = windows.back();
        ASSERT_TRUE(shared);
        ASSERT_TRUE(support::spinUntil([&] { return rootGeometry(shared->id()) == client; }))
            << "window at " << rootGeometry(shared->id()).width() << "x"
            << rootGeometry(shared->id()).height();
        overlay = RegionSelectorViewController::create();
        overlay->sharedWinId = shared->id();
        overlay->isWindow = true;
        overlay->delegate = delegate;
        overlay->present();
    }

    void checkOverlays(const std::vector<OverlayCase>& cases) {
        // Kept to the end: a window made right after another one closed may get its number, and
        // the window manager may then still apply the closed one's geometry to it.
        std::vector<std::unique_ptr<testsupport::X11TestWindow>> windows;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_NO_FATAL_FAILURE(openOver(c.client, windows));
            QWidget* frame = overlay->window();
            QWidget* toolbar = overlay->currentToolBar->window();
            const double ratio = toolbar->devicePixelRatioF();
            const QSize toolbarSize(static_cast<int>(std::lround(toolbar->width() * ratio)),
                                    static_cast<int>(std::lround(toolbar->height() * ratio)));
            const QPoint toolbarAt(
                c.toolbar.x() < 0 ? c.rightEdge - toolbarSize.width() : c.toolbar.x(),
                c.toolbar.y() < 0 ? c.bottomEdge - toolbarSize.height() : c.toolbar.y());
            EXPECT_TRUE(support::spinUntil([&] { return rootGeometry(frame) == c.overlay; }))
                << "overlay at " << rootGeometry(frame).x() << "," << rootGeometry(frame).y() << " "
                << rootGeometry(frame).width() << "x" << rootGeometry(frame).height();
            EXPECT_TRUE(support::spinUntil([&] {
                return rootGeometry(toolbar) == QRect(toolbarAt, toolbarSize);
            })) << "toolbar at "
                << rootGeometry(toolbar).x() << "," << rootGeometry(toolbar).y() << " "
                << rootGeometry(toolbar).width() << "x" << rootGeometry(toolbar).height();
            // Tool surfaces: no taskbar, pager or window switcher lists them.
            for (const QWidget* surface : {frame, toolbar}) {
                EXPECT_TRUE(support::spinUntil([&] {
                    return hasAtom(surface, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR") &&
                           hasAtom(surface, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_PAGER");
                })) << (surface == frame ? "overlay" : "toolbar");
                EXPECT_TRUE(hasAtom(surface, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY"));
            }
            overlay->closeOverlay();
            overlay.reset();
        }
        EXPECT_EQ(delegate->calls, 0);
    }

    // What the server shows of the overlay and its toolbar: the red border on the overlay
    // window's four edges (the window is one pixel larger than the shared window on every
    // side), the toolbar's outline on its window's edges with each button's label drawn, and a
    // press over the far part of the shared window recorded by the drawing pane.
    void checkPainted(const std::vector<PaintCase>& cases) {
        // Kept to the end, as in checkOverlays.
        std::vector<std::unique_ptr<testsupport::X11TestWindow>> windows;
        auto poster = platform::EventPoster::get();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            sharing::DrawModel::shared().strokes.clear();
            ASSERT_NO_FATAL_FAILURE(openOver(c.client, windows));
            QWidget* frame = overlay->window();
            QWidget* toolbar = overlay->currentToolBar->window();
            const QRect around = c.client.adjusted(-1, -1, 1, 1);
            ASSERT_TRUE(support::spinUntil([&] { return rootGeometry(frame) == around; }));

            std::string seen;
            EXPECT_TRUE(support::spinUntil([&] { return borderOnEdges(around, seen); }))
                << "overlay border: " << seen;
            EXPECT_TRUE(support::spinUntil([&] { return toolbarDrawnWhole(toolbar, seen); }))
                << "toolbar: " << seen;

            overlay->currentToolBar->onDrawClick(nullptr);
            ASSERT_TRUE(overlay->drawView);
            // The window manager copies the pane's input shape to its frame a moment later; until
            // then the press may reach the shared window, so it is repeated until one is drawn.
            const auto moves = [] {
                std::vector<sharing::DrawStroke::Point> points;
                for (const auto& stroke : sharing::DrawModel::shared().strokes) {
                    if (stroke && stroke->isMove.value_or(false) && stroke->toPoint) {
                        points.push_back(*stroke->toPoint);
                    }
                }
                return points;
            };
            const platform::EventPoint at{double(c.press.x()), double(c.press.y())};
            EXPECT_TRUE(support::spinUntil(
                [&] {
                    poster->leftDown(at);
                    poster->leftUp(at);
                    return support::spinUntil([&] { return !moves().empty(); },
                                              std::chrono::milliseconds(200));
                },
                std::chrono::seconds(10)))
                << "no stroke drawn at " << c.press.x() << "," << c.press.y();
            if (!moves().empty()) {
                const auto point = moves().front();
                // The pane measures in units of the scale factor, which may round its height
                // by a pixel.
                EXPECT_NEAR(point.x, c.press.x() - c.client.x(), 1.0);
                EXPECT_NEAR(point.y, c.client.y() + c.client.height() - c.press.y(), 1.5);
            }
            overlay->closeOverlay();
            overlay.reset();
        }
        sharing::DrawModel::shared().strokes.clear();
        EXPECT_EQ(delegate->calls, 0);
    }

    // The server's pixels of a root rectangle (what the screen shows).
    QImage rootImage(const QRect& rect) {
        XImage* image = XGetImage(display, DefaultRootWindow(display), rect.x(), rect.y(),
                                  static_cast<unsigned>(rect.width()),
                                  static_cast<unsigned>(rect.height()), AllPlanes, ZPixmap);
        if (!image) {
            return {};
        }
        QImage copy = QImage(reinterpret_cast<const uchar*>(image->data), rect.width(),
                             rect.height(), image->bytes_per_line, QImage::Format_RGB32)
                          .copy();
        XDestroyImage(image);
        return copy;
    }

    static bool red(QRgb pixel) {
        return qRed(pixel) >= 0x50 && qGreen(pixel) < 0x40 && qBlue(pixel) < 0x40;
    }
    static bool dark(QRgb pixel) {
        return qRed(pixel) < 0x60 && qGreen(pixel) < 0x60 && qBlue(pixel) < 0x60;
    }

    // Red on the outermost row or column of each side (away from the rounded corners), not
    // beyond it, and not deep inside where the shared window shows.
    bool borderOnEdges(const QRect& around, std::string& seen) {
        const QImage image = rootImage(around.adjusted(-2, -2, 2, 2));
        if (image.isNull()) {
            return false;
        }
        const QPoint origin = around.topLeft() - QPoint(2, 2);
        auto at = [&](int x, int y) { return image.pixel(x - origin.x(), y - origin.y()); };
        const int band = 8;
        seen.clear();
        bool ok = true;
        for (double f : {0.25, 0.5, 0.75}) {
            const int x = around.left() + static_cast<int>(around.width() * f);
            const int y = around.top() + static_cast<int>(around.height() * f);
            const struct {
                const char* side;
                QPoint edge, outside, inside;
            } probes[] = {
                {"top", {x, around.top()}, {x, around.top() - 1}, {x, around.top() + band}},
                {"bottom",
                 {x, around.bottom()},
                 {x, around.bottom() + 1},
                 {x, around.bottom() - band}},
                {"left", {around.left(), y}, {around.left() - 1, y}, {around.left() + band, y}},
                {"right", {around.right(), y}, {around.right() + 1, y}, {around.right() - band, y}},
            };
            for (const auto& p : probes) {
                const bool good = red(at(p.edge.x(), p.edge.y())) &&
                                  !red(at(p.outside.x(), p.outside.y())) &&
                                  !red(at(p.inside.x(), p.inside.y()));
                if (!good) {
                    seen += std::string(p.side) + " at " + std::to_string(f) + " ";
                    ok = false;
                }
            }
        }
        return ok;
    }

    // The toolbar's dark outline on its window's outermost rows and columns, and ink in the
    // middle of each button (its label).
    bool toolbarDrawnWhole(QWidget* toolbar, std::string& seen) {
        const QRect at = rootGeometry(toolbar);
        const QImage image = rootImage(at);
        if (image.isNull() || at.isEmpty()) {
            return false;
        }
        seen.clear();
        bool ok = true;
        const int w = image.width();
        const int h = image.height();
        const struct {
            const char* side;
            QPoint pixel;
        } edges[] = {{"top", {w / 2, 0}},
                     {"bottom", {w / 2, h - 1}},
                     {"left", {0, h / 2}},
                     {"right", {w - 1, h / 2}}};
        for (const auto& e : edges) {
            if (!dark(image.pixel(e.pixel))) {
                seen += std::string(e.side) + " edge ";
                ok = false;
            }
        }
        const double ratio = toolbar->devicePixelRatioF();
        for (const QAbstractButton* button :
             {overlay->currentToolBar->btnPointer.data(), overlay->currentToolBar->btnDraw.data(),
              overlay->currentToolBar->btnErease.data()}) {
            const QRectF logical = QRectF(button->geometry()).adjusted(8, 8, -8, -8);
            const QRect label(static_cast<int>(std::lround(logical.x() * ratio)),
                              static_cast<int>(std::lround(logical.y() * ratio)),
                              static_cast<int>(std::lround(logical.width() * ratio)),
                              static_cast<int>(std::lround(logical.height() * ratio)));
            int ink = 0;
            for (int y = label.top(); y <= label.bottom() && y < h; ++y) {
                for (int x = label.left(); x <= label.right() && x < w; ++x) {
                    ink += dark(image.pixel(x, y)) ? 1 : 0;
                }
            }
            if (ink < 20) {
                seen += button->text().toStdString() + " label ";
                ok = false;
            }
        }
        return ok;
    }

    // Desktop sharing: a remote pointer position lands on the captured area's matching pixel.
    void checkDesktopPointer(const std::vector<PointerCase>& cases) {
        auto injector = RemoteControlInjector::make({});
        auto service = std::make_shared<fakes::FakeScreenShareService>();
        service->setHasControl(true);
        // The whole desktop: window number 0.
        injector->beginSession(service, 0, false);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            sharing::ScreenShareMessage message;
            message.action = ScreenShareAction::shared().MOVE_ACTION;
            message.posX = c.posX;
            message.posY = c.posY;
            message.orginX = 0;
            message.orginY = 1;
            injector->receive(message);
            // The poster's connection is not this one: wait for the server to have moved it.
            QPoint pointer;
            EXPECT_TRUE(support::spinUntil([&] {
                Window root = 0;
                Window child = 0;
                int winX = 0;
                int winY = 0;
                unsigned int mask = 0;
                XQueryPointer(display, DefaultRootWindow(display), &root, &child, &pointer.rx(),
                              &pointer.ry(), &winX, &winY, &mask);
                return pointer == c.at;
            })) << "pointer at "
                << pointer.x() << "," << pointer.y();
        }
        injector->endSession();
    }

    class CountingDelegate : public RegionSelectorDelegate {
    public:
        void endScreenSharing() override { ++calls; }
        int calls = 0;
    };

    Display* display = nullptr;
    std::shared_ptr<platform::x11::X11WindowServer> windowServer;
    std::shared_ptr<platform::x11::X11Screens> screens;
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    std::shared_ptr<RegionSelectorViewController> overlay;
};

}  // namespace marv::shell
