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
#include "sharing/ScreenShareMessage.h"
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
public:
    void SetUp() override {
        ShellFixture::SetUp();
        controller = makeController();
        service = std::make_shared<FakeScreenShareService>();
        controller->prepareService(service, "t1/m9/screenshare", "Ada");
    }

    // A controller that holds no conference service.
    void withoutService() { controller = makeController(); }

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
        ASSERT_TRUE(controller->regionSelector());
        EXPECT_EQ(controller->regionSelector()->sharedWinId, std::optional<std::uint32_t>(77));
        EXPECT_TRUE(controller->regionSelector()->isWindow);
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
        EXPECT_TRUE(controller->endUnderWay());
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
        ASSERT_TRUE(support::spinUntil([&] { return !controller->endUnderWay(); }));
        drain();
        EXPECT_EQ(status(*controller),
                  c.errors.empty() ? s(texts::kNotConnected) : s(texts::kCouldNotStopLocalMedia));
        EXPECT_EQ(log->errors(), c.errors);
        EXPECT_EQ(service->count("stopLocalMedia"), c.disconnects ? 1 : 0);
        EXPECT_EQ(service->count("cleanup"), c.dropped ? 1 : 0);
        EXPECT_EQ(controller->screenShareService() == nullptr, c.dropped);
    }
}

TEST_F(MainWindowViewControllerTest, EndWithoutServiceDoesNotBlockLaterEnds) {
    withoutService();
    endButton(*controller)->show();
    controller->endScreenSharing();
    drain();
    EXPECT_EQ(status(*controller), s(texts::kNotConnected));
    EXPECT_FALSE(controller->endUnderWay());
    EXPECT_TRUE(endButton(*controller)->isHidden());

    // A later session's end is honoured.
    controller->prepareService(service, "t1/m9/screenshare", "Ada");
    controller->endScreenSharing();
    EXPECT_EQ(service->count("disconnect"), 1);
}

TEST_F(MainWindowViewControllerTest, ConnectedShowsEndAndEndShowsQuit) {
    controller->didSelectWindow(windowItem());
    service->last("startLocalMedia")->resolve();
    service->last("connect")->resolve();
    ASSERT_TRUE(waitStatus(*controller, s(texts::kWatingForPeer)));
    EXPECT_TRUE(endButton(*controller)->isHidden());
    EXPECT_FALSE(quitButton(*controller)->isHidden());

    // A peer connection comes up: reported on a thread of the conference service.
    std::thread([c = controller] { c->showConnected(); }).join();
    ASSERT_TRUE(waitStatus(*controller, s(texts::kConnected)));
    EXPECT_FALSE(endButton(*controller)->isHidden());
    EXPECT_TRUE(quitButton(*controller)->isHidden());

    QTest::mouseClick(endButton(*controller), Qt::LeftButton);
    ASSERT_TRUE(waitStatus(*controller, s(texts::kNotConnected)));
    EXPECT_TRUE(endButton(*controller)->isHidden());
    EXPECT_FALSE(quitButton(*controller)->isHidden());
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
            withoutService();
        }
        QTest::mouseClick(quitButton(*controller), Qt::LeftButton);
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
    ASSERT_TRUE(controller->regionSelector());
    EXPECT_EQ(controller->regionSelector()->sharedWinId, std::optional<std::uint32_t>(0));
    EXPECT_FALSE(controller->regionSelector()->isWindow);

    // A window: the first entry with its number names the owner, and that window alone comes
    // to the front (never the owner's other windows).
    controller->didSelectWindow(windowItem(77));
    drain();
    EXPECT_EQ(workspace->activatedWindows(), std::vector<std::uint32_t>{77});
    EXPECT_TRUE(workspace->activated().empty());

    // An owner that is no longer running is not activated.
    workspace->setRunning({9999});
    controller->activateOwnerApp(77);
    EXPECT_EQ(workspace->activatedWindows(), std::vector<std::uint32_t>{77});
}

// The session's end drops the overlay, which holds this controller as its delegate: neither
// keeps the other alive afterwards.
TEST_F(MainWindowViewControllerTest, SessionEndDropsTheOverlay) {
    controller->didSelectWindow(windowItem(77));
    drain();
    std::weak_ptr<RegionSelectorViewController> overlay = controller->regionSelector();
    ASSERT_FALSE(overlay.expired());
    controller->showNotConnected();
    drain();
    EXPECT_FALSE(controller->regionSelector());
    EXPECT_TRUE(overlay.expired());
    std::weak_ptr<MainWindowViewController> weakController = controller;
    controller.reset();
    EXPECT_TRUE(weakController.expired());
}

TEST_F(MainWindowViewControllerTest, NoItemQuits) {
    withoutService();
    controller->didSelectWindow(nullptr);
    EXPECT_EQ(desktop->terminations(), 1);
    EXPECT_FALSE(controller->chosenItem());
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
        withoutService();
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
            EXPECT_FALSE(controller->screenShareService());
        } else {
            ASSERT_TRUE(support::spinUntil([&] { return choosers.size() == 1; }));
            ASSERT_TRUE(controller->screenShareService());
            EXPECT_EQ(controller->screenShareService(), sharing::ScreenShareService::shared());
            EXPECT_EQ(controller->screenShareService()->sessionId(), "t1/m9/screenshare");
            EXPECT_EQ(controller->screenShareService()->username(), "Ada");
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
    // A second window of the same owner, minimised, that would cover the shared one.
    auto siblingOptions = testsupport::X11TestWindow::solid(180, 180, 500, 400, 0x0000AA);
    siblingOptions.title = "sibling";
    siblingOptions.pid = owner;
    auto sibling = testsupport::X11TestWindow::create(siblingOptions);
    auto cover = testsupport::X11TestWindow::create(
        testsupport::X11TestWindow::solid(150, 150, 500, 400, 0xAA0000));
    ASSERT_TRUE(owned && sibling && cover);
    ASSERT_TRUE(sibling->minimise());
    ASSERT_TRUE(cover->raise());
    ASSERT_TRUE(owned->minimise());
    auto onScreen = [&](const testsupport::X11TestWindow& window) {
        for (const auto& info : server->windowList({.onScreenOnly = true})) {
            if (info.number == window.id()) {
                return true;
            }
        }
        return false;
    };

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
    ASSERT_TRUE(sibling->minimise());
    controller->activateOwnerApp(owned->id());
    EXPECT_TRUE(support::spinUntil([&] { return frontmost() == owned->id(); }));
    // The owner's minimised sibling stays minimised. A raise of another window, asked for after
    // the activation was sent, reaches the window manager after it: once that raise is done, any
    // activation of the sibling would have been carried out.
    ASSERT_TRUE(cover->raise());
    EXPECT_FALSE(onScreen(*sibling));

    EXPECT_TRUE(x11Workspace->isApplicationRunning(owner));
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    EXPECT_FALSE(x11Workspace->isApplicationRunning(owner));
}

// The remote-control messages of the service's callback, injected for the chosen window (77 at
// (100, 200), 800 x 600) until the session ends.
class RemoteControlTest : public MainWindowViewControllerTest {
public:
    using Kind = fakes::FakeEventPoster::Kind;
    using Event = fakes::FakeEventPoster::Event;

    void SetUp() override {
        MainWindowViewControllerTest::SetUp();
        platform::WindowInfo shared;
        shared.number = 77;
        shared.bounds = {100, 200, 800, 600};
        windows->setWindows({shared});
        controller->didSelectWindow(windowItem(77));
        drain();
    }

    static sharing::ScreenShareMessage message(std::string action, float posX = 0.5f,
                                               float posY = 0.5f) {
        sharing::ScreenShareMessage m;
        m.action = std::move(action);
        m.posX = posX;
        m.posY = posY;
        return m;
    }

    // As the conference service reports a message: on a thread of its own.
    void send(const sharing::ScreenShareMessage& m) {
        std::thread([callback = service->onMessageReceived(), m] {
            callback->invoke(std::string(), m);
        }).join();
    }

    static Event at(Kind kind, double x, double y) {
        return fakes::FakeEventPoster::pointer(kind, x, y);
    }
};

TEST_F(RemoteControlTest, MessagesReachTheChosenWindow) {
    send(message("move-action"));
    ASSERT_TRUE(support::spinUntil([&] { return !poster->events().empty(); }));
    EXPECT_EQ(poster->events(), std::vector<Event>{at(Kind::MouseMove, 500, 500)});

    // The same through the controller's own hand-over.
    poster->clear();
    controller->queueRemoteMessage(std::string(), message("move-action", 0.25f, 0.5f));
    drain();
    EXPECT_EQ(poster->events(), std::vector<Event>{at(Kind::MouseMove, 300, 500)});
}

TEST_F(RemoteControlTest, QuitAppEndsTheSession) {
    send(message("quit-app"));
    EXPECT_TRUE(waitStatus(*controller, s(texts::kNotConnected)));
    EXPECT_EQ(service->count("disconnect"), 1);
}

// Every way a session ends drops the input that waits and stops injection at once, before the end
// chain settles; the button the viewer held is released.
TEST_F(RemoteControlTest, EveryEndStopsInjectionAtOnce) {
    struct Case {
        const char* name;
        std::function<void(RemoteControlTest&)> end;
    };
    const std::vector<Case> cases = {
        {"End", [](RemoteControlTest& t) { t.controller->OnEndScreenSharing(); }},
        {"Quit", [](RemoteControlTest& t) { t.controller->OnQuit(); }},
        {"quit-app", [](RemoteControlTest& t) { t.send(message("quit-app")); }},
        {"the overlay (shared window gone)",
         [](RemoteControlTest& t) {
             static_cast<RegionSelectorDelegate&>(*t.controller).endScreenSharing();
         }},
        {"the peer connection closing",
         [](RemoteControlTest& t) {
             std::thread([callback = t.service->onDisconnect()] { callback->invoke(); }).join();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        send(message("mouse-down-left", 0.25f, 0.5f));
        ASSERT_TRUE(support::spinUntil([&] { return !poster->events().empty(); }));
        // Queued behind the press, not yet applied: the main queue has not turned since.
        auto key = message("key-down");
        key.key = 0;
        for (const auto& m : {message("move-action", 0.75f, 0.5f), key, message("mouse-down-right"),
                              message("move-action")}) {
            send(m);
        }
        c.end(*this);
        drain();
        // Later messages of the ended session, while the end chain has not settled.
        send(message("mouse-down-left"));
        drain();
        EXPECT_EQ(service->count("cleanup"), 0);
        EXPECT_EQ(poster->events(),
                  (std::vector<Event>{at(Kind::LeftDown, 300, 500), at(Kind::LeftUp, 300, 500)}));
    }
}

// Before a window is chosen there is no session to inject for.
TEST_F(RemoteControlTest, NoInputBeforeAChoice) {
    controller = makeController();
    controller->prepareService(service, "t1/m9/screenshare", "Ada");
    send(message("move-action"));
    drain();
    EXPECT_TRUE(poster->events().empty());
}

}  // namespace
}  // namespace marv::shell
