#include "shell/StatusItem.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "fakes/FakeScreenShareService.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindowViewController.h"
#include "shell/Popover.h"
#include "shell/ShellFixture.h"
#include "shell/ShellTexts.h"
#include "shell/X11ShellTools.h"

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

// How a chooser gets closed without a choice.
enum class ChooserClose { WindowManager, DeleteWindowMessage, Escape };

// Closes the chooser's window the way `how` says, as another X client or the user would.
void closeChooser(QWidget* window, ChooserClose how) {
    if (how == ChooserClose::Escape) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Escape);
        return;
    }
    // Openbox answers the window manager's close with WM_DELETE_WINDOW to the window.
    ASSERT_TRUE(x11tools::requestClose(window->winId(), how == ChooserClose::WindowManager));
}

// A chooser closed without a choice takes the application back to where it stood before the
// chooser (no session, "Not Connected."), and the status item brings the chooser back.
TEST_F(StatusItemTest, ChooserClosedWithoutChoiceComesBackFromTheStatusItem) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        GTEST_SKIP() << "this display has a system tray";
    }
    const struct {
        const char* name;
        ChooserClose how;
    } cases[] = {
        {"window manager's close", ChooserClose::WindowManager},
        {"WM_DELETE_WINDOW", ChooserClose::DeleteWindowMessage},
        {"Escape", ChooserClose::Escape},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto delegate = std::make_shared<AppDelegate>();
        delegate->applicationDidFinishLaunching();
        auto main = std::dynamic_pointer_cast<MainWindowViewController>(
            delegate->popover->contentViewController());
        ASSERT_TRUE(main);
        // Where a sign-in leaves it: the session prepared, the chooser open.
        main->prepareService(std::make_shared<fakes::FakeScreenShareService>(),
                             "tenant/meeting/screenshare", "user");
        main->setStatus(std::string(texts::kAuthenticated));
        main->performSegueWithIdentifier(Storyboard::kShowWindowSelect, main.get());
        ASSERT_EQ(choosers.size(), 1U);
        auto first = choosers[0].lock();
        ASSERT_TRUE(first);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(first->window()));
        ASSERT_TRUE(waitStatus(*main, std::string(texts::kAuthenticated)));

        closeChooser(first->window(), c.how);
        ASSERT_TRUE(support::spinUntil([&] { return !first->window()->isVisible(); }));
        EXPECT_TRUE(waitStatus(*main, std::string(texts::kNotConnected)));
        EXPECT_TRUE(quitButton(*main)->isVisibleTo(main->view()));

        // The status item is the way back to the chooser, once per closed chooser.
        QToolButton* button = delegate->statusItem->fallbackButton();
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(choosers.size(), 2U);
        auto again = choosers[1].lock();
        ASSERT_TRUE(again);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(again->window()));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(choosers.size(), 2U);

        // A choice starts the session; a later click opens no chooser while it runs.
        again->shareDesktop();
        EXPECT_TRUE(waitStatus(*main, std::string(texts::kStartingScreenSharing)));
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(choosers.size(), 2U);
    }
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
