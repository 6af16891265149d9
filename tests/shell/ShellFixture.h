#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/FakeDesktopServices.h"
#include "fakes/FakeEventPoster.h"
#include "fakes/FakeOverlayWindows.h"
#include "fakes/FakeScreens.h"
#include "fakes/FakeWindowServer.h"
#include "fakes/FakeWorkspace.h"
#include "platform/DesktopServices.h"
#include "platform/EventPoster.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/OverlayWindows.h"
#include "platform/Screens.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "platform/qt/QtMainQueue.h"
#include "rtc/Log.h"
#include "rtc/LogProvider.h"
#include "shell/MainWindowViewController.h"
#include "shell/RegionSelectorScene.h"
#include "shell/SelectWindowViewController.h"
#include "shell/Storyboard.h"
#include "support/SpinEventLoop.h"
#include "support/WidgetsApp.h"

namespace marv::shell {

// Lines of one level (errors unless told) of the media stack's log.
class RecordedLog : public rtc::LogProvider {
public:
    explicit RecordedLog(rtc::LogLevel recorded = rtc::LogLevel::Error)
        : rtc::LogProvider(rtc::LogLevel::Verbose), recorded_(recorded) {}
    void doLog(const rtc::LogEvent& event) override {
        std::lock_guard lock(mutex_);
        if (event.level == recorded_) {
            lines_.push_back(event.message);
        }
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> errors() const { return lines(); }

private:
    const rtc::LogLevel recorded_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The overlay's scene without its windows: records that it was presented and with what.
class RecordingRegionSelectorScene : public RegionSelectorScene {
public:
    explicit RecordingRegionSelectorScene(int& presented) : presented_(presented) {}
    void presentInOwnWindow() override { ++presented_; }

private:
    int& presented_;
};

// Real widgets on the Qt event loop (the main queue), with scripted platform parts and a
// storyboard "Main" whose overlay scene records instead of opening windows.
class ShellFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { support::widgetsApp(); }

    void SetUp() override {
        overlaysPresented = 0;
        choosers.clear();
        // Controllers of earlier tests may live on (a session's overlay and its owner hold each
        // other); they must not see this test's notifications.
        platform::NotificationCenter::install(nullptr);
        platform::MainQueue::install(std::make_shared<platform::qt::QtMainQueue>());
        windows = std::make_shared<fakes::FakeWindowServer>();
        platform::WindowServer::install(windows);
        screens = std::make_shared<fakes::FakeScreens>(1440, 900);
        platform::Screens::install(screens);
        poster = std::make_shared<fakes::FakeEventPoster>();
        platform::EventPoster::install(poster);
        workspace = std::make_shared<fakes::FakeWorkspace>();
        platform::Workspace::install(workspace);
        desktop = std::make_shared<fakes::FakeDesktopServices>();
        platform::DesktopServices::install(desktop);
        platform::OverlayWindows::install(std::make_shared<fakes::FakeOverlayWindows>());
        log = std::make_shared<RecordedLog>();
        rtc::Log::setProvider(log);

        auto storyboard = std::make_shared<Storyboard>();
        storyboard->addController(Storyboard::kMainWindowViewController,
                                  [] { return MainWindowViewController::make(); });
        storyboard->addController(Storyboard::kSelectWindowViewController, [this] {
            auto chooser = SelectWindowViewController::make();
            choosers.push_back(chooser);
            return chooser;
        });
        storyboard->addController(Storyboard::kRegionSelectorViewController, [this] {
            auto scene = std::make_shared<RecordingRegionSelectorScene>(overlaysPresented);
            return scene;
        });
        storyboard->addSegue(Storyboard::kShowWindowSelect,
                             Storyboard::kSelectWindowViewController);
        storyboard->addSegue(Storyboard::kShowRegionSelector,
                             Storyboard::kRegionSelectorViewController);
        Storyboard::installMain(storyboard);
    }

    void TearDown() override {
        for (auto& chooser : choosers) {
            if (auto held = chooser.lock()) {
                held->closeWindow();
            }
        }
        // Let work this test posted (and deletions it deferred) run before the next one installs
        // its parts. A posted task may post another: a few rounds, not a span of time.
        for (int round = 0; round < 10; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        rtc::Log::removeProviders();
        Storyboard::installMain(nullptr);
    }

    // A controller with its view loaded and shown, as in the popover.
    std::shared_ptr<MainWindowViewController> makeController() {
        auto controller = MainWindowViewController::freshController();
        controller->view()->show();
        return controller;
    }

    // The popover's widgets, by their outlet names.
    static QLabel* statusLabel(MainWindowViewController& controller) {
        return controller.view()->findChild<QLabel*>(QStringLiteral("lblStatus"));
    }
    static QPushButton* endButton(MainWindowViewController& controller) {
        return controller.view()->findChild<QPushButton*>(QStringLiteral("btnEndScreenSharing"));
    }
    static QPushButton* quitButton(MainWindowViewController& controller) {
        return controller.view()->findChild<QPushButton*>(QStringLiteral("btnQuit"));
    }

    static std::string status(MainWindowViewController& controller) {
        return statusLabel(controller)->text().toStdString();
    }

    static bool waitStatus(MainWindowViewController& controller, const std::string& text) {
        return support::spinUntil([&] { return status(controller) == text; });
    }

    // Turns the event loop until every task posted so far (and those they post) has run.
    static void drain() {
        bool done = false;
        platform::MainQueue::main().post(
            [&] { platform::MainQueue::main().post([&] { done = true; }); });
        ASSERT_TRUE(support::spinUntil([&] { return done; }));
    }

    std::shared_ptr<fakes::FakeWindowServer> windows;
    std::shared_ptr<fakes::FakeScreens> screens;
    std::shared_ptr<fakes::FakeEventPoster> poster;
    std::shared_ptr<fakes::FakeWorkspace> workspace;
    std::shared_ptr<fakes::FakeDesktopServices> desktop;
    std::shared_ptr<RecordedLog> log;
    std::vector<std::weak_ptr<SelectWindowViewController>> choosers;
    int overlaysPresented = 0;
};

}  // namespace marv::shell
