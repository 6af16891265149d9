#include "shell/MainWindowViewController.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <thread>

#include <QTest>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backend/AuthService.h"
#include "backend/Environment.h"
#include "fakes/FakeScreenShareService.h"
#include "platform/NotificationCenter.h"
#include "platform/x11/X11WindowServer.h"
#include "platform/x11/X11Workspace.h"
#include "servers/InstalledBackend.h"
#include "sharing/ScreenShareService.h"
#include "shell/ShellFixture.h"
#include "shell/ShellTexts.h"
#include "support/Prerequisite.h"
#include "support/X11TestWindow.h"

namespace marv::shell {
namespace {

using fakes::FakeScreenShareService;
using servers::InstalledBackend;
using servers::LoopbackBackendServer;
using servers::LoopbackResponse;

std::exception_ptr failure() {
    return std::make_exception_ptr(std::runtime_error("scripted failure"));
}

std::string s(std::string_view text) {
    return std::string(text);
}

class MainWindowViewControllerTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        controller = makeController();
        service = std::make_shared<FakeScreenShareService>();
        controller->_screenShareService = service;
    }

    std::shared_ptr<WindowItem> windowItem(std::uint32_t id = 77) {
        auto item = std::make_shared<WindowItem>();
        item->_windowId = id;
        item->_title = "Shared";
        item->_isWindow = true;
        return item;
    }

    std::shared_ptr<MainWindowViewController> controller;
    std::shared_ptr<FakeScreenShareService> service;
};

// Settles the start chain's steps one by one; after each step the status line shows the text of
// that step, and the error lines are those of the outcome.
TEST_F(MainWindowViewControllerTest, StartOutcomes) {
    struct Case {
        const char* name;
        bool mediaStarts;
        bool connects;
        std::string finalText;
        std::vector<std::string> errors;
        int connectCalls;
    };
    const std::vector<Case> cases = {
        {"both complete", true, true, s(texts::kWatingForPeer), {}, 1},
        {"connect fails",
         true,
         false,
         s(texts::kCouldNotJoinConference),
         {s(texts::kLogCouldNotJoinConference)},
         1},
        {"media fails",
         false,
         false,
         s(texts::kCouldNotJoinConference),
         {s(texts::kLogCouldNotStartLocalMedia), s(texts::kLogCouldNotJoinConference)},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        windows->setWindows({});
        controller->didSelectWindow(windowItem());
        ASSERT_TRUE(waitStatus(*controller, s(texts::kStartingScreenSharing)));
        ASSERT_EQ(service->calls(), std::vector<std::string>{"startLocalMedia"});
        if (c.mediaStarts) {
            service->last("startLocalMedia")->resolve();
            ASSERT_TRUE(waitStatus(*controller, s(texts::kMediaStartedConnecting)));
            ASSERT_EQ(service->count("connect"), 1);
            if (c.connects) {
                service->last("connect")->resolve();
            } else {
                service->last("connect")->reject(failure());
            }
        } else {
            service->last("startLocalMedia")->reject(failure());
        }
        EXPECT_TRUE(waitStatus(*controller, c.finalText));
        drain();
        EXPECT_EQ(service->count("connect"), c.connectCalls);
        EXPECT_EQ(log->errors(), c.errors);
        // The overlay opens whatever becomes of the media and the connection.
        EXPECT_EQ(overlaysPresented, 1);
        ASSERT_TRUE(controller->currentRegionSelector);
        EXPECT_EQ(controller->currentRegionSelector->sharedWinId, std::optional<std::uint32_t>(77));
        EXPECT_TRUE(controller->currentRegionSelector->isWindow);
    }
}

TEST_F(MainWindowViewControllerTest, EndOutcomes) {
    struct Case {
        const char* name;
        bool disconnects;
        bool stops;
        std::vector<std::string> errors;
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"both complete", true, true, {}, true},
        {"media stop fails", true, false, {s(texts::kLogCouldNotStopLocalMedia)}, false},
        {"disconnect fails",
         false,
         false,
         {s(texts::kLogCouldNotStopLocalMedia), s(texts::kLogCouldNotStopLocalMedia)},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        controller->endScreenSharing();
        EXPECT_TRUE(controller->isCleaning);
        ASSERT_TRUE(waitStatus(*controller, s(texts::kNotConnected)));
        // A second request while the first is under way changes nothing.
        controller->endScreenSharing();
        EXPECT_EQ(service->count("disconnect"), 1);
        if (c.disconnects) {
            service->last("disconnect")->resolve();
            ASSERT_EQ(service->count("stopLocalMedia"), 1);
            if (c.stops) {
                service->last("stopLocalMedia")->resolve();
            } else {
                service->last("stopLocalMedia")->reject(failure());
            }
        } else {
            service->last("disconnect")->reject(failure());
        }
        ASSERT_TRUE(support::spinUntil([&] { return !controller->isCleaning; }));
        drain();
        EXPECT_EQ(status(*controller),
                  c.errors.empty() ? s(texts::kNotConnected) : s(texts::kCouldNotStopLocalMedia));
        EXPECT_EQ(log->errors(), c.errors);
        EXPECT_EQ(service->count("stopLocalMedia"), c.disconnects ? 1 : 0);
        EXPECT_EQ(service->count("cleanup"), c.dropped ? 1 : 0);
        EXPECT_EQ(controller->_screenShareService == nullptr, c.dropped);
    }
}

TEST_F(MainWindowViewControllerTest, EndWithoutServiceDoesNotBlockLaterEnds) {
    controller->_screenShareService = nullptr;
    controller->btnEndScreenSharing->show();
    controller->endScreenSharing();
    drain();
    EXPECT_EQ(status(*controller), s(texts::kNotConnected));
    EXPECT_FALSE(controller->isCleaning);
    EXPECT_TRUE(controller->btnEndScreenSharing->isHidden());

    // A later session's end is honoured.
    controller->_screenShareService = service;
    controller->endScreenSharing();
    EXPECT_EQ(service->count("disconnect"), 1);
}

TEST_F(MainWindowViewControllerTest, ConnectedShowsEndAndEndShowsQuit) {
    controller->didSelectWindow(windowItem());
    service->last("startLocalMedia")->resolve();
    service->last("connect")->resolve();
    ASSERT_TRUE(waitStatus(*controller, s(texts::kWatingForPeer)));
    EXPECT_TRUE(controller->btnEndScreenSharing->isHidden());
    EXPECT_FALSE(controller->btnQuit->isHidden());

    // A peer connection comes up: reported on a thread of the conference service.
    std::thread([c = controller] { c->showConnected(); }).join();
    ASSERT_TRUE(waitStatus(*controller, s(texts::kConnected)));
    EXPECT_FALSE(controller->btnEndScreenSharing->isHidden());
    EXPECT_TRUE(controller->btnQuit->isHidden());

    QTest::mouseClick(controller->btnEndScreenSharing, Qt::LeftButton);
    ASSERT_TRUE(waitStatus(*controller, s(texts::kNotConnected)));
    EXPECT_TRUE(controller->btnEndScreenSharing->isHidden());
    EXPECT_FALSE(controller->btnQuit->isHidden());
    EXPECT_EQ(service->count("disconnect"), 1);
}

TEST_F(MainWindowViewControllerTest, QuitTerminatesOnlyAfterTheMediaStop) {
    struct Case {
        const char* name;
        bool withService;
        bool stopSucceeds;
    };
    for (const Case& c : {Case{"no service", false, false}, Case{"stop completes", true, true},
                          Case{"stop fails", true, false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (!c.withService) {
            controller->_screenShareService = nullptr;
        }
        QTest::mouseClick(controller->btnQuit, Qt::LeftButton);
        if (c.withService) {
            drain();
            EXPECT_EQ(desktop->terminations(), 0);
            ASSERT_EQ(service->calls(), std::vector<std::string>{"stopLocalMedia"});
            if (c.stopSucceeds) {
                service->last("stopLocalMedia")->resolve();
            } else {
                service->last("stopLocalMedia")->reject(failure());
            }
        }
        ASSERT_TRUE(support::spinUntil([&] { return desktop->terminations() == 1; }));
        EXPECT_EQ(service->count("disconnect"), 0);
        EXPECT_EQ(service->count("cleanup"), c.withService ? 1 : 0);
        EXPECT_TRUE(log->errors().empty());
    }
}

TEST_F(MainWindowViewControllerTest, DesktopChoiceActivatesNothingAndFramesTheDesktop) {
    platform::WindowInfo info;
    info.number = 77;
    info.ownerPid = 4242;
    info.onScreen = true;
    platform::WindowInfo second = info;
    second.ownerPid = 9999;
    windows->setWindows({info, second});
    workspace->setRunning({4242, 9999});

    auto desktopItem = std::make_shared<WindowItem>();
    desktopItem->_title = "Desktop";
    controller->didSelectWindow(desktopItem);
    drain();
    EXPECT_TRUE(workspace->activated().empty());
    ASSERT_TRUE(controller->currentRegionSelector);
    EXPECT_EQ(controller->currentRegionSelector->sharedWinId, std::optional<std::uint32_t>(0));
    EXPECT_FALSE(controller->currentRegionSelector->isWindow);

    // A window: the first entry with its number names the owner.
    controller->didSelectWindow(windowItem(77));
    drain();
    EXPECT_EQ(workspace->activated(), std::vector<std::int64_t>{4242});

    // An owner that is no longer running is not activated.
    workspace->setRunning({9999});
    controller->activateOwnerApp(77);
    EXPECT_EQ(workspace->activated(), std::vector<std::int64_t>{4242});
}

TEST_F(MainWindowViewControllerTest, NoItemQuits) {
    controller->_screenShareService = nullptr;
    controller->didSelectWindow(nullptr);
    EXPECT_EQ(desktop->terminations(), 1);
    EXPECT_FALSE(controller->currentItem);
}

// "onAuthenticated" from the web-call thread: the tenant call against the loopback back end, the
// session identifier, then the chooser; a failed tenant call shows "Access denied." only.
TEST_F(MainWindowViewControllerTest, AuthenticatedToChooserAgainstTheBackEnd) {
    auto& backend = InstalledBackend::get();
    struct Case {
        const char* name;
        LoopbackResponse reply;
        std::string finalText;
        std::size_t choosers;
    };
    const std::vector<Case> cases = {
        {"tenant known", LoopbackResponse::text("\"t1\""), s(texts::kAuthenticated), 1},
        {"tenant refused", LoopbackResponse::text("", 401), s(texts::kAccessDenied), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        controller->_screenShareService = nullptr;
        backend.server.reset();
        // Held until "Authenticated." has shown, which the reply's text would replace at once.
        backend.server.hold(LoopbackBackendServer::kTenantPath);
        auto payload = std::make_shared<backend::AuthPayload>();
        payload->success = true;
        payload->access_token = "tok";
        payload->meetingId = "m9";
        payload->username = "Ada";
        backend::AuthService::setCurrentPayload(payload);
        const std::size_t before = backend.client->finished();

        std::thread([] {
            platform::NotificationCenter::defaultCenter()->post(s(texts::kOnAuthenticated),
                                                                nullptr);
        }).join();
        ASSERT_TRUE(waitStatus(*controller, s(texts::kAuthenticated)));
        ASSERT_TRUE(support::spinUntil([&] {
            return backend.server.requestsTo(LoopbackBackendServer::kTenantPath).size() == 1;
        }));
        backend.server.release(LoopbackBackendServer::kTenantPath, c.reply);
        ASSERT_TRUE(backend.client->waitFinished(before + 1, std::chrono::seconds(10)));
        if (c.choosers == 0) {
            ASSERT_TRUE(waitStatus(*controller, c.finalText));
            drain();
            EXPECT_FALSE(controller->_screenShareService);
        } else {
            ASSERT_TRUE(support::spinUntil([&] { return choosers.size() == 1; }));
            ASSERT_TRUE(controller->_screenShareService);
            EXPECT_EQ(controller->_screenShareService, sharing::ScreenShareService::shared());
            EXPECT_EQ(controller->_screenShareService->sessionId(), "t1/m9/screenshare");
            EXPECT_EQ(controller->_screenShareService->username(), "Ada");
            auto chooser = choosers[0].lock();
            ASSERT_TRUE(chooser);
            EXPECT_EQ(chooser->delegate.lock(),
                      std::static_pointer_cast<SelectWindowDelegate>(controller));
            EXPECT_TRUE(chooser->view()->isVisible());
            EXPECT_EQ(status(*controller), c.finalText);
        }
        EXPECT_EQ(choosers.size(), c.choosers);
    }
    backend::AuthService::setCurrentPayload(nullptr);
}

// The owner of a covered, minimised window of another process comes to the front through the
// window manager; the desktop (number 0) activates nothing.
TEST_F(MainWindowViewControllerTest, ActivateOwnerAppRaisesACoveredWindow) {
    if (!testsupport::X11TestWindow::displayAvailable()) {
        MARV_MISSING_TOOL("no X display");
    }
    auto server = platform::x11::X11WindowServer::create();
    ASSERT_TRUE(server);
    platform::WindowServer::install(server);
    auto x11Workspace = platform::x11::X11Workspace::create(server);
    ASSERT_TRUE(x11Workspace);
    platform::Workspace::install(x11Workspace);

    // The owning process: a child that only waits to be killed.
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::pause();
        ::_exit(0);
    }
    auto options = testsupport::X11TestWindow::solid(200, 200, 400, 300, 0x00AA00);
    options.title = "owned";
    options.pid = owner;
    auto owned = testsupport::X11TestWindow::create(options);
    auto cover = testsupport::X11TestWindow::create(
        testsupport::X11TestWindow::solid(150, 150, 500, 400, 0xAA0000));
    ASSERT_TRUE(owned && cover);
    ASSERT_TRUE(cover->raise());
    ASSERT_TRUE(owned->minimise());

    // Front to back, the first of the two test windows.
    auto frontmost = [&]() -> std::uint32_t {
        for (const auto& info : server->windowList({.onScreenOnly = true})) {
            if (info.number == owned->id() || info.number == cover->id()) {
                return info.number;
            }
        }
        return 0;
    };
    controller->activateOwnerApp(0);
    EXPECT_NE(frontmost(), owned->id());

    // Only an on-screen window names its owner; bring it back to the screen first.
    x11Workspace->activateApplication(owner);
    ASSERT_TRUE(support::spinUntil([&] { return frontmost() == owned->id(); }));
    ASSERT_TRUE(cover->raise());
    ASSERT_EQ(frontmost(), cover->id());
    controller->activateOwnerApp(owned->id());
    EXPECT_TRUE(support::spinUntil([&] { return frontmost() == owned->id(); }));

    EXPECT_TRUE(x11Workspace->isApplicationRunning(owner));
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    EXPECT_FALSE(x11Workspace->isApplicationRunning(owner));
}

class RemoteControlTest : public MainWindowViewControllerTest {
protected:
    using Kind = fakes::FakeEventPoster::Kind;

    void SetUp() override {
        MainWindowViewControllerTest::SetUp();
        ASSERT_EQ(controller->ScreenHeight, 900);
        platform::WindowInfo shared;
        shared.number = 77;
        shared.bounds = {100, 200, 800, 600};
        windows->setWindows({shared});
        controller->currentItem = windowItem(77);
    }

    static sharing::ScreenShareMessage message(std::string action, float posX = 0.5f,
                                               float posY = 0.5f, std::int64_t orginX = 0,
                                               std::int64_t orginY = 1) {
        sharing::ScreenShareMessage m;
        m.action = std::move(action);
        m.posX = posX;
        m.posY = posY;
        m.orginX = orginX;
        m.orginY = orginY;
        return m;
    }

    static fakes::FakeEventPoster::Event at(Kind kind, double x, double y) {
        return fakes::FakeEventPoster::pointer(kind, x, y);
    }
};

TEST_F(RemoteControlTest, PointerGeometry) {
    struct Case {
        const char* name;
        enum { Window, Desktop, Nothing, Gone } target;
        float posX, posY;
        std::int64_t orginX, orginY;
        double x, y;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"window centre", Case::Window, 0.5f, 0.5f, 0, 1, 500, 500},
        {"top-origin sender", Case::Window, 0.5f, 0.25f, 0, 0, 500, 350},
        {"bottom-origin sender", Case::Window, 0.5f, 0.25f, 0, 1, 500, 650},
        {"right-origin sender", Case::Window, 0.2f, 0.5f, 1, 1, 740, 500},
        {"any other origin mirrors", Case::Window, 0.2f, 0.5f, 7, 1, 740, 500},
        {"desktop bottom edge", Case::Desktop, 0.5f, 0.0f, 0, 1, 720, 900},
        {"no chosen item", Case::Nothing, 0.5f, 0.5f, 0, 1, 0, 0},
        {"window gone", Case::Gone, 0.5f, 0.5f, 0, 1, 0, 0},
        // Positions outside the shared area land on its edge, never elsewhere on the desktop.
        {"clamped", Case::Window, 1.5f, -0.2f, 0, 1, 900, 800},
        {"mirrored then clamped", Case::Window, -0.5f, 0.5f, 1, 1, 900, 500},
        {"not a number", Case::Window, nan, 0.5f, 0, 1, 100, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        poster->clear();
        switch (c.target) {
            case Case::Window:
                controller->currentItem = windowItem(77);
                break;
            case Case::Gone:
                controller->currentItem = windowItem(78);
                break;
            case Case::Desktop:
                controller->currentItem = std::make_shared<WindowItem>();
                break;
            case Case::Nothing:
                controller->currentItem = nullptr;
                break;
        }
        controller->handleRemoteMessage(message("move-action", c.posX, c.posY, c.orginX, c.orginY));
        EXPECT_EQ(poster->events(),
                  std::vector<fakes::FakeEventPoster::Event>{at(Kind::MouseMove, c.x, c.y)});
    }
}

TEST_F(RemoteControlTest, LeftButtonTogglesAndDrags) {
    controller->handleRemoteMessage(message("mouse-up-left"));
    controller->handleRemoteMessage(message("move-action", 0.25f, 0.5f));
    controller->handleRemoteMessage(message("mouse-down-left", 0.25f, 0.5f));
    controller->handleRemoteMessage(message("move-action", 0.75f, 0.5f));
    EXPECT_FALSE(controller->isMouseDown);
    EXPECT_EQ(poster->events(), (std::vector<fakes::FakeEventPoster::Event>{
                                    at(Kind::LeftDown, 500, 500), at(Kind::LeftDrag, 300, 500),
                                    at(Kind::LeftUp, 300, 500), at(Kind::MouseMove, 700, 500)}));
}

TEST_F(RemoteControlTest, SessionEndReleasesAHeldLeftButton) {
    controller->handleRemoteMessage(message("mouse-down-left", 0.25f, 0.5f));
    ASSERT_TRUE(controller->isMouseDown);
    controller->endScreenSharing();
    EXPECT_FALSE(controller->isMouseDown);
    EXPECT_EQ(poster->events(), (std::vector<fakes::FakeEventPoster::Event>{
                                    at(Kind::LeftDown, 300, 500), at(Kind::LeftUp, 300, 500)}));
}

// A right click takes its two pauses on timers; later messages wait their turn meanwhile, and
// the user interface keeps running.
TEST_F(RemoteControlTest, RightClickKeepsMessagesInOrder) {
    controller->queueRemoteMessage(std::string(), message("mouse-down-right"));
    controller->queueRemoteMessage(std::string(), message("move-action", 0.25f, 0.5f));
    bool uiRan = false;
    platform::MainQueue::main().post([&] { uiRan = true; });
    ASSERT_TRUE(support::spinUntil([&] { return uiRan; }));
    EXPECT_TRUE(poster->events().empty());
    ASSERT_TRUE(
        support::spinUntil([&] { return poster->events().size() == 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(poster->events(), (std::vector<fakes::FakeEventPoster::Event>{
                                    at(Kind::RightDown, 500, 500), at(Kind::RightUp, 500, 500),
                                    at(Kind::MouseMove, 300, 500)}));
}

TEST_F(RemoteControlTest, KeyPresses) {
    struct Case {
        std::int64_t key, orginX, orginY;
        // The macOS key code posted; none when nothing may be posted.
        std::optional<std::int64_t> mac;
    };
    const std::vector<Case> cases = {
        {65, 0, 0, 0},
        {65, 0, 1, 65},
        {40, 0, 0, 125},
        {53, 0, 0, 23},
        {112, 0, 0, 112},
        {65, 1, 1, 0},
        {70000, 0, 1, std::nullopt},
        {-1, 0, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        poster->clear();
        auto m = message("key-down", 0.5f, 0.5f, c.orginX, c.orginY);
        m.key = c.key;
        controller->handleRemoteMessage(m);
        std::vector<fakes::FakeEventPoster::Event> expected;
        if (c.mac) {
            if (auto keysym = platform::EventPoster::keysymForMacKeyCode(*c.mac)) {
                // Every press is released at once: a key left down on X repeats without end.
                expected = {fakes::FakeEventPoster::key(Kind::KeyDown, *keysym),
                            fakes::FakeEventPoster::key(Kind::KeyUp, *keysym)};
            }
        }
        EXPECT_EQ(poster->events(), expected);
    }
}

TEST_F(RemoteControlTest, InputOnlyWhileTheViewerHasControl) {
    auto take = message("give-control");
    take.hasControl = false;
    controller->handleRemoteMessage(take);
    EXPECT_FALSE(service->hasControl());
    auto key = message("key-down");
    key.key = 0;
    for (const auto& m : {message("move-action"), message("mouse-down-left"), key}) {
        controller->handleRemoteMessage(m);
    }
    EXPECT_TRUE(poster->events().empty());
    EXPECT_FALSE(controller->isMouseDown);

    auto give = message("give-control");
    give.hasControl = true;
    controller->handleRemoteMessage(give);
    controller->handleRemoteMessage(message("move-action"));
    EXPECT_EQ(poster->events().size(), 1u);

    // No session, no input.
    poster->clear();
    controller->_screenShareService = nullptr;
    controller->handleRemoteMessage(message("move-action"));
    controller->handleRemoteMessage(give);
    EXPECT_TRUE(poster->events().empty());
}

TEST_F(RemoteControlTest, QuitStatsAndDebug) {
    auto stats = message("stats");
    stats.bitRateScore = 3;
    stats.isPresenter = true;
    const float width = backend::Environment::captureWidth();
    controller->handleRemoteMessage(stats);
    EXPECT_EQ(backend::Environment::captureWidth(), width);
    stats.isPresenter = false;
    controller->handleRemoteMessage(stats);
    EXPECT_EQ(backend::Environment::captureWidth(), 640);

    controller->isDebug = true;
    const auto unknown = message("");
    controller->handleRemoteMessage(unknown);
    auto mirrored = unknown;
    ASSERT_TRUE(waitStatus(*controller, mirrored.toJson()));
    EXPECT_TRUE(poster->events().empty());

    controller->handleRemoteMessage(message("quit-app"));
    EXPECT_EQ(service->count("disconnect"), 1);
    EXPECT_TRUE(waitStatus(*controller, s(texts::kNotConnected)));
}

}  // namespace
}  // namespace marv::shell
