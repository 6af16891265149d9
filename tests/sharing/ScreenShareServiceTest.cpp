/*
 * Checks how ScreenShareService picks one of two IScreenShareService kinds from an integer mode.
 * create gives the manual-signalling kind for 15 and the publish-subscribe kind for every other
 * value tried, and shared fixes its kind at first use. The kind is told apart with
 * dynamic_pointer_cast to each concrete class. Parameterised cases then run the same interface
 * checks on both kinds: the default slot and session values, ICE server lists built from the TURN
 * settings, and what cleanup resets or keeps.
 */
#include "sharing/ScreenShareService.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "backend/Environment.h"
#include "rtc/Exception.h"
#include "rtc/IceServer.h"
#include "sharing/BrindovaManualScreenShareService.h"
#include "sharing/BrindovaScreenShareService.h"

namespace marv::sharing {
namespace {

// A null cast result means the service is some other class, so each helper is true for exactly one
// kind.
bool isManual(const std::shared_ptr<IScreenShareService>& service) {
    return std::dynamic_pointer_cast<BrindovaManualScreenShareService>(service) != nullptr;
}

bool isPublishSubscribe(const std::shared_ptr<IScreenShareService>& service) {
    return std::dynamic_pointer_cast<BrindovaScreenShareService>(service) != nullptr;
}

TEST(ScreenShareServiceTest, ModeFifteenAloneSelectsManualSignalling) {
    EXPECT_TRUE(isManual(ScreenShareService::create(15)));
    // The neighbours of 15 (14 and 16), zero, negatives and the extremes all give the
    // publish-subscribe kind, so only an exact 15 selects manual. The mode is streamed into the
    // message so a failure names it.
    for (int mode : {5, 0, 14, 16, -1, 150, INT32_MIN}) {
        EXPECT_TRUE(isPublishSubscribe(ScreenShareService::create(mode))) << mode;
    }
}

// The shared instance is process-wide, so each case runs in a fresh process of its own.
TEST(ScreenShareServiceDeathTest, SharedInstanceIsChosenOnceByTheModeAtFirstUse) {
    // Each EXPECT_EXIT block runs in a child that runs the test binary again, so every block
    // starts with shared() not yet built and mode at its initial value.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // First child: mode starts at 5. Setting 15 before the first shared() gives the manual kind,
    // and switching back to 5 afterwards still returns the same pointer, so later mode changes are
    // ignored.
    EXPECT_EXIT(
        {
            bool ok = ScreenShareService::mode.load() == 5;
            ScreenShareService::mode = 15;
            auto first = ScreenShareService::shared();
            ok = ok && isManual(first);
            ScreenShareService::mode = 5;
            ok = ok && ScreenShareService::shared() == first;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // Second child: the first call under the default mode gives the publish-subscribe kind, and a
    // later 15 does not replace it.
    EXPECT_EXIT(
        {
            auto first = ScreenShareService::shared();
            bool ok = isPublishSubscribe(first);
            ScreenShareService::mode = 15;
            ok = ok && ScreenShareService::shared() == first;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Each TEST_P below runs once per mode listed in INSTANTIATE_TEST_SUITE_P.
class ServiceKinds : public testing::TestWithParam<int> {};

TEST_P(ServiceKinds, StartsWithTheInterfaceDefaults) {
    auto service = ScreenShareService::create(GetParam());
    // Defaults: all four event slots are empty, network failure is off, control is granted, and
    // session id and username are empty.
    EXPECT_FALSE(service->onMessageReceived());
    EXPECT_FALSE(service->onDisconnect());
    EXPECT_FALSE(service->onClientConnected());
    EXPECT_FALSE(service->onConnect());
    EXPECT_FALSE(service->isNetworkFailure());
    EXPECT_TRUE(service->hasControl());
    EXPECT_EQ(service->sessionId(), "");
    EXPECT_EQ(service->username(), "");
}

TEST_P(ServiceKinds, IceServersComeFromTheTurnSettingsAndSurviveCleanup) {
    auto service = ScreenShareService::create(GetParam());
    // iceServers is read through ScreenShareServiceBase, so both kinds must derive from it. The
    // list stays empty until initIceServers runs.
    auto* base = dynamic_cast<ScreenShareServiceBase*>(service.get());
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(base->iceServers().empty());

    backend::Environment::setTurnCredentials("turn-user", "turn-secret");
    service->initIceServers();
    const std::string host = backend::Environment::turnHost();
    // Expected order: a STUN entry on port 3478 with no credentials, then a TURN entry on port 443
    // carrying the pair set above. Both entries use turnHost.
    const std::vector<rtc::IceServer> expected{
        rtc::IceServer("stun:" + host + ":3478"),
        rtc::IceServer("turn:" + host + ":443", "turn-user", "turn-secret"),
    };
    EXPECT_EQ(base->iceServers(), expected);

    // New credentials count only once the list is built again.
    backend::Environment::setTurnCredentials("next-user", "next-secret");
    // cleanup leaves the built list as it is, so the entries still hold turn-user until
    // initIceServers rebuilds entry 1 with the new pair.
    service->cleanup();
    EXPECT_EQ(base->iceServers(), expected);
    service->initIceServers();
    EXPECT_EQ(base->iceServers()[1].username, "next-user");
    EXPECT_EQ(base->iceServers()[1].password, "next-secret");
}

TEST_P(ServiceKinds, CleanupResetsTheSessionValuesAndKeepsConnectSlots) {
    auto service = ScreenShareService::create(GetParam());
    auto onMessage = rtc::EventCallback::make([](const std::any&, const std::any&) {});
    auto onDisconnect = rtc::EventCallback::make([] {});
    auto onClientConnected = rtc::EventCallback::make([] {});
    auto onConnect = rtc::EventCallback::make([] {});
    service->setOnMessageReceived(onMessage);
    service->setOnDisconnect(onDisconnect);
    service->setOnClientConnected(onClientConnected);
    service->setOnConnect(onConnect);
    service->setIsNetworkFailure(true);
    service->setHasControl(false);
    service->setSessionId("tenant/meeting/screenshare");
    service->setUsername("Ann");

    // cleanup empties the message and disconnect slots but keeps the connect and client-connected
    // ones. It resets network failure and the session values, and it leaves control false rather
    // than restoring the default true.
    service->cleanup();

    EXPECT_FALSE(service->onMessageReceived());
    EXPECT_FALSE(service->onDisconnect());
    EXPECT_EQ(service->onClientConnected(), onClientConnected);
    EXPECT_EQ(service->onConnect(), onConnect);
    EXPECT_FALSE(service->isNetworkFailure());
    EXPECT_FALSE(service->hasControl());
    EXPECT_EQ(service->sessionId(), "");
    EXPECT_EQ(service->username(), "");
}

// 5 is the one non-15 mode tested here. The name generator labels the cases Manual or
// PublishSubscribe instead of numeric indexes.
INSTANTIATE_TEST_SUITE_P(Modes, ServiceKinds, testing::Values(5, 15),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 15 ? std::string("Manual")
                                                     : std::string("PublishSubscribe");
                         });

}  // namespace
}  // namespace marv::sharing
