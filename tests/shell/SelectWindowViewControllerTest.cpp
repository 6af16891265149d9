/*
 * Tests the window chooser against real windows of another X client. The fixture swaps
 * ShellFixture's fake window server for the real X11 one, and each test creates its own windows
 * through X11TestWindow. It then opens a chooser wired to a RecordingDelegate and checks one of
 * two things: what the chooser lists in `windows`, its grid and its labels, or what the delegate
 * receives after a click. Every check looks up the test's own window ids, so windows that other
 * tests leave on the display do not matter.
 */
#include "shell/SelectWindowViewController.h"

#include <gtest/gtest.h>

#include <QTest>

#include <map>

#include "platform/x11/X11WindowServer.h"
#include "shell/ShellFixture.h"
#include "shell/ShellTexts.h"
#include "support/Prerequisite.h"
#include "support/X11TestWindow.h"

namespace marv::shell {
namespace {

using testsupport::X11TestWindow;

// Keeps every handed-over item in order, so an empty `chosen` shows that a click was ignored.
class RecordingDelegate : public SelectWindowDelegate {
public:
    void didSelectWindow(std::shared_ptr<WindowItem> item) override { chosen.push_back(item); }
    std::vector<std::shared_ptr<WindowItem>> chosen;
};

// The chooser on real windows of another X client, listed by the real window server. Other tests
// may show windows on the same display at the same time, so only the test's own windows are
// looked at.
class SelectWindowViewControllerTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        if (!X11TestWindow::displayAvailable()) {
            MARV_MISSING_TOOL("no X display");
        }
        // This must come after ShellFixture::SetUp, which installs a fake window server. In the
        // other order the chooser would list the fake's windows instead of the real ones.
        auto server = platform::x11::X11WindowServer::create();
        ASSERT_TRUE(server);
        platform::WindowServer::install(server);
        delegate = std::make_shared<RecordingDelegate>();
    }

    std::unique_ptr<X11TestWindow> window(int width, int height, std::optional<std::string> title) {
        // Each window is a solid rectangle at 40,40 with the given size, and nullopt leaves it
        // with no title. EXPECT is used rather than ASSERT because gtest's ASSERT cannot return a
        // value; callers assert on the returned pointer.
        auto options = X11TestWindow::solid(40, 40, width, height, 0x3366CC);
        options.title = std::move(title);
        auto made = X11TestWindow::create(options);
        EXPECT_TRUE(made);
        return made;
    }

    std::shared_ptr<SelectWindowViewController> openChooser() {
        auto chooser = SelectWindowViewController::make();
        // The delegate is set before presenting, so that any click afterwards reaches the
        // recorder.
        chooser->delegate = delegate;
        chooser->presentInOwnWindow();
        return chooser;
    }

    // The offered titles of the given windows, by window number.
    static std::map<std::uint32_t, std::string> offered(const SelectWindowViewController& chooser) {
        // Keyed by window id, so tests check presence with count() and the title with at().
        std::map<std::uint32_t, std::string> titles;
        for (const auto& item : *chooser.windows) {
            titles[item->_windowId] = item->_title;
        }
        return titles;
    }

    void clickItem(SelectWindowViewController& chooser, int row) {
        QListWidget* grid = chooser.collectionView;
        // The click lands at the row's centre on the viewport, so the grid's own click handling
        // runs, as it would for a user.
        const QRect rect = grid->visualItemRect(grid->item(row));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    }

    static int rowOf(const SelectWindowViewController& chooser, std::uint32_t id) {
        for (std::size_t i = 0; i < chooser.windows->size(); ++i) {
            if ((*chooser.windows)[i]->_windowId == id) {
                return static_cast<int>(i);
            }
        }
        // A window that is not offered yields -1, which the tests' ASSERT_GE(row, 0) rejects.
        return -1;
    }

    std::shared_ptr<RecordingDelegate> delegate;
};

// The 501×501 window is offered, but 500×900 and 900×500 are not. Titles with "Marvollipeska" are
// dropped, while the upper-case spelling is kept, so the match is case-sensitive. An untitled
// window is listed as "Window".
TEST_F(SelectWindowViewControllerTest, OffersLargeWindowsButNotOurs) {
    auto square = window(501, 501, "square");
    auto tall = window(500, 900, "tall");
    auto wide = window(900, 500, "wide");
    auto ours = window(600, 600, "x Marvollipeska y");
    auto otherCase = window(600, 600, "MARVOLLIPESKA notes");
    auto untitled = window(600, 600, std::nullopt);
    ASSERT_TRUE(square && tall && wide && ours && otherCase && untitled);

    auto chooser = openChooser();
    ASSERT_TRUE(chooser->windows);
    const auto titles = offered(*chooser);
    EXPECT_EQ(titles.count(square->id()), 1u);
    EXPECT_EQ(titles.count(tall->id()), 0u);
    EXPECT_EQ(titles.count(wide->id()), 0u);
    EXPECT_EQ(titles.count(ours->id()), 0u);
    ASSERT_EQ(titles.count(otherCase->id()), 1u);
    EXPECT_EQ(titles.at(otherCase->id()), "MARVOLLIPESKA notes");
    ASSERT_EQ(titles.count(untitled->id()), 1u);
    EXPECT_EQ(titles.at(untitled->id()), "Window");
    // The chooser's own window carries the product name and is never offered.
    for (const auto& [id, title] : titles) {
        EXPECT_EQ(title.find("Marvollipeska"), std::string::npos) << title;
    }
    // Thumbnails of the item size, one grid cell per offered window.
    const int row = rowOf(*chooser, square->id());
    ASSERT_GE(row, 0);
    // Each thumbnail is scaled to 160×140.
    EXPECT_EQ((*chooser->windows)[row]->_screenShot.size(), QSize(160, 140));
    EXPECT_EQ(chooser->collectionView->count(), static_cast<int>(chooser->windows->size()));
    EXPECT_FALSE(chooser->lblError->isHidden());

    // The label stays after a refresh in which every window has a title.
    untitled->destroy();
    // A refresh lists again from the server, so the destroyed window is gone.
    chooser->btnRefresh->click();
    EXPECT_EQ(offered(*chooser).count(untitled->id()), 0u);
    EXPECT_FALSE(chooser->lblError->isHidden());
}

TEST_F(SelectWindowViewControllerTest, SelectionHandsTheItemOverUnlessLoading) {
    auto shared = window(640, 520, "shared window");
    ASSERT_TRUE(shared);
    auto chooser = openChooser();
    // The floating, title-bar-only window.
    EXPECT_TRUE(chooser->window()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(chooser->window()->windowFlags() & Qt::WindowCloseButtonHint);
    const int row = rowOf(*chooser, shared->id());
    ASSERT_GE(row, 0);

    // Setting `loading` directly stands for a pending wait; clicks made meanwhile must neither
    // hand the item over nor hide the chooser.
    chooser->loading = true;
    clickItem(*chooser, row);
    EXPECT_TRUE(delegate->chosen.empty());
    EXPECT_TRUE(chooser->window()->isVisible());

    chooser->loading = false;
    clickItem(*chooser, row);
    ASSERT_EQ(delegate->chosen.size(), 1u);
    EXPECT_EQ(delegate->chosen[0]->_windowId, shared->id());
    EXPECT_EQ(delegate->chosen[0]->_title, "shared window");
    EXPECT_TRUE(delegate->chosen[0]->_isWindow);
    EXPECT_FALSE(chooser->window()->isVisible());
    // A successful selection also clears `loading`.
    EXPECT_FALSE(chooser->loading);
}

TEST_F(SelectWindowViewControllerTest, DesktopButton) {
    auto chooser = openChooser();
    // The desktop item carries id 0, no screenshot and `_isWindow` false.
    QTest::mouseClick(chooser->btnShareDesktop, Qt::LeftButton);
    ASSERT_EQ(delegate->chosen.size(), 1u);
    const auto& item = *delegate->chosen[0];
    EXPECT_EQ(item._windowId, 0u);
    EXPECT_EQ(item._title, "Desktop");
    EXPECT_TRUE(item._screenShot.isNull());
    EXPECT_FALSE(item._isWindow);
    EXPECT_FALSE(chooser->window()->isVisible());
}

TEST_F(SelectWindowViewControllerTest, BrowserButtonListsAgainWithoutBlocking) {
    auto chooser = openChooser();
    chooser->btnOpenBrowser->click();
    EXPECT_EQ(desktop->urls(), std::vector<std::string>{std::string(texts::kBrowserPage)});
    EXPECT_TRUE(chooser->loading);
    // The new window comes up while the chooser waits; it is listed once the wait is over.
    auto browser = window(700, 600, "browser");
    ASSERT_TRUE(browser);
    // spinUntil turns the event loop, so the wait proceeds without blocking it.
    ASSERT_TRUE(support::spinUntil([&] { return !chooser->loading; }));
    EXPECT_EQ(offered(*chooser).count(browser->id()), 1u);

    // A page that cannot be opened changes nothing.
    desktop->setOpens(false);
    // The fake still records the URL (two in all), but since the page did not open, no wait
    // starts.
    chooser->btnOpenBrowser->click();
    EXPECT_FALSE(chooser->loading);
    EXPECT_EQ(desktop->urls().size(), 2u);
}

}  // namespace
}  // namespace marv::shell
