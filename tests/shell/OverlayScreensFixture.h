#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QRect>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "fakes/FakeScreenShareService.h"
#include "platform/EventPoster.h"
#include "platform/NotificationCenter.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/x11/X11EventPoster.h"
#include "platform/x11/X11OverlayWindows.h"
#include "platform/x11/X11Screens.h"
#include "platform/x11/X11WindowServer.h"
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
        // toolbar's width.
        QPoint toolbar;
        int rightEdge = 0;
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

    void checkOverlays(const std::vector<OverlayCase>& cases) {
        // Kept to the end: a window made right after another one closed may get its number, and
        // the window manager may then still apply the closed one's geometry to it.
        std::vector<std::unique_ptr<testsupport::X11TestWindow>> windows;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            windows.push_back(windowAt(c.client));
            auto& shared = windows.back();
            ASSERT_TRUE(shared);
            ASSERT_TRUE(support::spinUntil([&] { return rootGeometry(shared->id()) == c.client; }))
                << "window at " << rootGeometry(shared->id()).width() << "x"
                << rootGeometry(shared->id()).height();
            overlay = RegionSelectorViewController::create();
            overlay->sharedWinId = shared->id();
            overlay->isWindow = true;
            overlay->delegate = delegate;
            overlay->present();
            QWidget* frame = overlay->window();
            QWidget* toolbar = overlay->currentToolBar->window();
            const double ratio = toolbar->devicePixelRatioF();
            const QSize toolbarSize(static_cast<int>(toolbar->width() * ratio),
                                    static_cast<int>(toolbar->height() * ratio));
            const QPoint toolbarAt = c.toolbar.x() < 0
                                         ? QPoint(c.rightEdge - toolbarSize.width(), c.toolbar.y())
                                         : c.toolbar;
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
