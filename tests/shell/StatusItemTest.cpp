#include "shell/StatusItem.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "shell/AppDelegate.h"
#include "shell/MainWindowViewController.h"
#include "shell/Popover.h"
#include "shell/ShellFixture.h"

namespace marv::shell {
namespace {

// The status item and popover of a launched application, on the test display (which has no
// system tray, as on CI).
class StatusItemTest : public ShellFixture {};

TEST_F(StatusItemTest, FallbackButtonTogglesThePopoverShownAtLaunch) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        GTEST_SKIP() << "this display has a system tray";
    }
    auto delegate = std::make_shared<AppDelegate>();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(delegate->statusItem);
    ASSERT_TRUE(delegate->popover);
    EXPECT_FALSE(delegate->statusItem->usesSystemTray());

    // The stand-in button at the top right of the primary screen, with the "TaskBar" image.
    QToolButton* button = delegate->statusItem->fallbackButton();
    ASSERT_TRUE(button);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(button));
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_TRUE(button->windowTitle().contains("Marvollipeska"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect buttonRect = button->frameGeometry();
    EXPECT_LE(area.right() - buttonRect.right(), 2 * StatusItem::kButtonSide);
    EXPECT_LE(buttonRect.top() - area.top(), 2 * StatusItem::kButtonSide);

    // Open at launch, just below the button, holding the main view.
    QWidget* popover = delegate->popover->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    EXPECT_TRUE(delegate->popover->isShown());
    EXPECT_EQ(popover->geometry().top(), buttonRect.bottom() + 1);
    auto main = std::dynamic_pointer_cast<MainWindowViewController>(
        delegate->popover->contentViewController());
    ASSERT_TRUE(main);
    EXPECT_TRUE(statusLabel(*main)->isVisible());
    EXPECT_TRUE(popover->windowTitle().contains("Marvollipeska"));
    EXPECT_EQ(main->screenHeight(), 900);

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(delegate->popover->isShown());

    // Every appearance measures the main screen again.
    screens->setScreens({{0, 0, 1280, 800}});
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(delegate->popover->isShown());
    EXPECT_EQ(main->screenHeight(), 800);
    EXPECT_EQ(main->screenWidth(), 1280);
}

TEST_F(StatusItemTest, MissingMainViewControllerStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Storyboard::installMain(std::make_shared<Storyboard>());
            MainWindowViewController::freshController();
        },
        "Why cant i find MainViewController\\? - Check Main.storyboard");
}

}  // namespace
}  // namespace marv::shell
