/*
 * Takes the app from its launch link to a started desktop share against the loopback back end,
 * with a fake client factory standing in for the conference connection. The tenant request is held
 * so the "Authenticated." status can be seen before the tenant reply replaces it. Releasing it
 * opens the chooser with the session identifier built from the tenant and the link's meeting id.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "backend/AuthService.h"
#include "fakes/FakeClientFactory.h"
#include "servers/InstalledBackend.h"
#include "sharing/ScreenShareService.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindowViewController.h"
#include "shell/Popover.h"
#include "shell/ShellFixture.h"
#include "shell/ShellTexts.h"

namespace marv::shell {
namespace {

using servers::InstalledBackend;
using servers::LoopbackBackendServer;
using servers::LoopbackResponse;

class LaunchToSharingTest : public ShellFixture {};

// A launch link against the loopback back end: the popover says "Authenticated.", the chooser
// opens, and choosing the desktop starts the local media and joins through the conference
// service.
TEST_F(LaunchToSharingTest, LinkToChooserToSharing) {
    auto& backend = InstalledBackend::get();
    // Starts from a clean server, so the single tenant request counted below comes from this
    // launch.
    backend.server.reset();
    auto factory = std::make_shared<fakes::FakeClientFactory>();
    // Installed before launch, so the service the launch creates connects through the fake, and
    // lastClient shows the join attempt.
    sharing::ScreenShareService::installClientFactory(factory);
    backend.server.hold(LoopbackBackendServer::kTenantPath);

    auto delegate = std::make_shared<AppDelegate>();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(delegate->popover->isShown());
    auto main = std::dynamic_pointer_cast<MainWindowViewController>(
        delegate->popover->contentViewController());
    ASSERT_TRUE(main);

    delegate->handleLaunchUrl("marvollipeska://launch?at=tok&rt=ref&mid=m9&exp=3600");
    ASSERT_TRUE(support::spinUntil(
        [&] {
            return statusLabel(*main)->text() == QString::fromUtf8(texts::kAuthenticated.data());
        },
        std::chrono::seconds(20)));
    ASSERT_TRUE(support::spinUntil(
        [&] { return backend.server.requestsTo(LoopbackBackendServer::kTenantPath).size() == 1; },
        std::chrono::seconds(10)));
    EXPECT_TRUE(choosers.empty());
    // The reply's JSON string gives tenant t1, which with the link's mid=m9 makes the session id
    // "t1/m9/screenshare".
    backend.server.release(LoopbackBackendServer::kTenantPath, LoopbackResponse::text("\"t1\""));

    ASSERT_TRUE(support::spinUntil([&] { return !choosers.empty(); }, std::chrono::seconds(10)));
    auto chooser = choosers.back().lock();
    ASSERT_TRUE(chooser);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser->window()));
    EXPECT_EQ(main->screenShareService()->sessionId(), "t1/m9/screenshare");

    QTest::mouseClick(chooser->btnShareDesktop, Qt::LeftButton);
    // The chooser hides as soon as the click is handled, before the media start settles.
    EXPECT_FALSE(chooser->window()->isVisible());
    // The local media started and the service went to the signalling server of the session.
    ASSERT_TRUE(support::spinUntil(
        [&] {
            return statusLabel(*main)->text() ==
                   QString::fromUtf8(texts::kMediaStartedConnecting.data());
        },
        std::chrono::seconds(20)));
    ASSERT_TRUE(support::spinUntil([&] { return factory->lastClient() != nullptr; }));
    EXPECT_EQ(overlaysPresented, 1);

    // The media is stopped and queued work drained, so nothing of this session is still running
    // when the fixture tears down.
    main->screenShareService()->stopLocalMedia();
    drain();
}

}  // namespace
}  // namespace marv::shell
