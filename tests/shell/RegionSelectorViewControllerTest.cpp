/*
 * Drives a RegionSelectorViewController end to end with real Qt widgets and scripted platform
 * fakes. It checks how the controller frames the shared window or the desktop, follows it on a
 * timer, reacts when it vanishes, switches tools and records drawn strokes. Each test installs
 * fresh fakes for the main queue, window list, screens and overlay window shapes. It opens an
 * overlay the way its opener does, then advances the manual queue to fire ticks. Expected
 * rectangles come from a one-pixel margin around the window and a flip to bottom-left screen
 * coordinates against the main screen's height.
 */
#include "shell/RegionSelectorViewController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include "fakes/FakeOverlayWindows.h"
#include "fakes/FakeScreens.h"
#include "fakes/FakeWindowServer.h"
#include "fakes/ManualMainQueue.h"
#include "sharing/DrawModel.h"
#include "shell/DrawView.h"
#include "shell/ToolbarViewController.h"

namespace marv::shell {
namespace {

using namespace std::chrono_literals;
using platform::ScreenFrame;
using platform::WindowBounds;
using Rect = RegionSelectorViewController::Rect;
using sharing::DrawModel;
using sharing::DrawStroke;

// Window number of the shared window in every scripted window list; 0x100 serves as an unrelated
// window.
constexpr std::uint32_t kShared = 0x400007;

// Counts endScreenSharing calls so tests can tell whether, and how often, the overlay asked to end
// the session.
class CountingDelegate : public RegionSelectorDelegate {
public:
    void endScreenSharing() override { ++calls; }
    int calls = 0;
};

// Builds an on-screen window-list entry; bounds use the window list's top-left coordinates.
platform::WindowInfo windowAt(std::uint32_t number, WindowBounds bounds, int layer = 0) {
    platform::WindowInfo info;
    info.number = number;
    info.bounds = bounds;
    info.layer = layer;
    info.onScreen = true;
    return info;
}

// Real widgets on Qt's offscreen platform; window list, screens and shapes scripted.
class RegionSelectorViewControllerTest : public ::testing::Test {
protected:
    // Creates one QApplication for the whole process on the offscreen platform. The qApp check
    // keeps a second suite from constructing another.
    static void SetUpTestSuite() {
        if (!qApp) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            // Static because QApplication keeps referring to argc and argv for its whole lifetime.
            static int argc = 1;
            static char name[] = "overlay-test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    // Fixture members are rebuilt for each test, so every test installs its own fakes before any
    // overlay exists.
    void SetUp() override {
        platform::MainQueue::install(queue);
        platform::WindowServer::install(windowServer);
        platform::Screens::install(screens);
        platform::OverlayWindows::install(overlayWindows);
        // The DrawModel singleton outlives the overlay and the test, so strokes left by an earlier
        // test would skew counts.
        DrawModel::shared().strokes.clear();
    }

    // Stops the overlay's timer and hides its windows even when a test ends without closing it.
    void TearDown() override {
        if (overlay) {
            overlay->closeOverlay();
        }
        DrawModel::shared().strokes.clear();
    }

    // An overlay on the shared window (or the desktop), shown as the opener shows it.
    void open(bool isWindow = true) {
        overlay = RegionSelectorViewController::create();
        // The desktop is addressed with window id 0 and isWindow false.
        overlay->sharedWinId = isWindow ? std::optional(kShared) : std::optional(0u);
        overlay->isWindow = isWindow;
        overlay->delegate = delegate;
        overlay->present();
        // Runs whatever present() posted to the main queue, so the overlay is fully placed when
        // open() returns.
        queue->run();
    }

    std::uint64_t overlayId() const { return overlay->window()->winId(); }
    // The toolbar's top-level window, whose winId and position the fakes record.
    QWidget* toolbar() const { return overlay->currentToolBar->window(); }

    std::shared_ptr<fakes::ManualMainQueue> queue = std::make_shared<fakes::ManualMainQueue>();
    std::shared_ptr<fakes::FakeWindowServer> windowServer =
        std::make_shared<fakes::FakeWindowServer>();
    // Defaults to one 1440 x 900 screen; tests may replace the layout with setScreens.
    std::shared_ptr<fakes::FakeScreens> screens = std::make_shared<fakes::FakeScreens>(1440, 900);
    // Constructed without a compositor, so pointer mode masks the overlay's visible shape.
    std::shared_ptr<fakes::FakeOverlayWindows> overlayWindows =
        std::make_shared<fakes::FakeOverlayWindows>(false);
    // Tests may set this to null before open() to run without a delegate.
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    std::shared_ptr<RegionSelectorViewController> overlay;
};

TEST_F(RegionSelectorViewControllerTest, FramesTheSharedAreaInScreenCoordinates) {
    // The toolbar's width follows its labels in the platform's font.
    const int tw = ToolbarViewController().window()->width();
    struct Case {
        const char* name;
        std::vector<ScreenFrame> screens;
        bool isWindow;
        WindowBounds bounds;
        // Screen coordinates (bottom-left origin), then the window list's top-left ones.
        std::optional<Rect> lastLocation;
        QRect overlayGeometry;
        QPoint toolbarPosition;
        bool toolbarVisible;
    };
    // A 1200 x 900 main screen with a 720 x 1080 screen to its right, tops level.
    const std::vector<ScreenFrame> mixed = {{0, 0, 1200, 900}, {1200, -180, 720, 1080}};
    // Worked example, one screen: window {100, 50, 800, 600} grows by a pixel on each side to 99,
    // 49, 802 x 602. Flipped against the 900-high main screen, y is 900 - (50 + 600) - 1 = 249.
    // The toolbar starts at the overlay's right edge, 99 + 802 = 901. The same flip gives 479 and
    // -101 on the mixed layout. When the toolbar would leave the screen, or y would be -1, it is
    // pulled back to 1440 - tw and 0.
    const std::vector<Case> cases = {
        {"one screen",
         {{0, 0, 1440, 900}},
         true,
         {100, 50, 800, 600},
         Rect{99, 249, 802, 602},
         QRect(99, 49, 802, 602),
         QPoint(901, 49),
         true},
        {"window on the second of two screens",
         {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}},
         true,
         {1500, 100, 800, 600},
         Rect{1499, 199, 802, 602},
         QRect(1499, 99, 802, 602),
         QPoint(2301, 99),
         true},
        {"taller screen to the right",
         mixed,
         true,
         {1251, 120, 400, 300},
         Rect{1250, 479, 402, 302},
         QRect(1250, 119, 402, 302),
         QPoint(1652, 119),
         true},
        {"lower edge below the main screen's",
         mixed,
         true,
         {1300, 700, 400, 300},
         Rect{1299, -101, 402, 302},
         QRect(1299, 699, 402, 302),
         QPoint(1701, 699),
         true},
        {"spanning two screens, mostly on the second",
         mixed,
         true,
         {1000, 200, 500, 400},
         Rect{999, 299, 502, 402},
         QRect(999, 199, 502, 402),
         QPoint(1501, 199),
         true},
        {"maximised: the toolbar inside the top-right corner",
         {{0, 0, 1440, 900}},
         true,
         {0, 0, 1440, 900},
         Rect{-1, -1, 1442, 902},
         QRect(-1, -1, 1442, 902),
         QPoint(1440 - tw, 0),
         true},
        {"at the right edge",
         {{0, 0, 1440, 900}},
         true,
         {1000, 100, 440, 300},
         Rect{999, 499, 442, 302},
         QRect(999, 99, 442, 302),
         QPoint(1440 - tw, 99),
         true},
        {"desktop",
         {{0, 0, 1440, 900}},
         false,
         {100, 50, 800, 600},
         std::nullopt,
         QRect(0, 0, 1440, 900),
         QPoint(1340, -50),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screens->setScreens(c.screens);
        // An unrelated window comes first, so the overlay must pick the shared window by number,
        // not by position in the list.
        windowServer->setWindows({windowAt(0x100, {0, 0, 50, 50}), windowAt(kShared, c.bounds)});
        open(c.isWindow);
        EXPECT_EQ(overlay->lastLocation, c.lastLocation);
        const auto& g = c.overlayGeometry;
        // The frame handed to the platform and the widget's geometry must agree.
        EXPECT_EQ(overlayWindows->frame(overlayId()),
                  (platform::WindowRect{g.x(), g.y(), g.width(), g.height()}));
        EXPECT_EQ(overlay->window()->geometry(), c.overlayGeometry);
        const auto toolbarId = static_cast<std::uint64_t>(toolbar()->winId());
        // The toolbar is expected at a fixed 150 pixels high and the width measured above.
        EXPECT_EQ(overlayWindows->frame(toolbarId),
                  (platform::WindowRect{c.toolbarPosition.x(), c.toolbarPosition.y(), tw, 150}));
        EXPECT_EQ(toolbar()->pos(), c.toolbarPosition);
        EXPECT_EQ(toolbar()->isVisible(), c.toolbarVisible);
        EXPECT_TRUE(overlay->window()->isVisible());
        // Tool surfaces: kept out of taskbars and pagers.
        EXPECT_TRUE(overlayWindows->skipsTaskbarAndPager(overlayId()));
        EXPECT_TRUE(overlayWindows->skipsTaskbarAndPager(toolbarId));
        EXPECT_EQ(overlay->window()->windowType(), Qt::Tool);
        EXPECT_EQ(toolbar()->windowType(), Qt::Tool);
        // Only a shared window is tracked by a repeating timer; the desktop needs none and is not
        // kept on top.
        EXPECT_EQ(queue->activeTimers(), c.isWindow ? 1u : 0u);
        EXPECT_EQ(bool(overlay->window()->windowFlags() & Qt::WindowStaysOnTopHint), c.isWindow);
        // Closing must stop the timer and hide both windows, so the next case starts with nothing
        // left over.
        overlay->closeOverlay();
        EXPECT_EQ(queue->activeTimers(), 0u);
        EXPECT_FALSE(overlay->window()->isVisible());
        EXPECT_FALSE(toolbar()->isVisible());
    }
    // Ordinary opening and closing never asks to end the session.
    EXPECT_EQ(delegate->calls, 0);
}

TEST_F(RegionSelectorViewControllerTest, ToolbarLabelsFitTheirButtons) {
    ToolbarViewController toolbar;
    toolbar.window()->show();
    for (QAbstractButton* button :
         {toolbar.btnPointer.data(), toolbar.btnDraw.data(), toolbar.btnErease.data()}) {
        SCOPED_TRACE(button->text().toStdString());
        // A button narrower than its size hint or its label's advance would clip its text in the
        // platform font.
        EXPECT_GE(button->width(), button->sizeHint().width());
        EXPECT_GE(button->contentsRect().width(),
                  button->fontMetrics().horizontalAdvance(button->text()));
    }
}

// Tracking ticks every 100 ms: a move is not seen at 99 ms and is seen at exactly 100 ms.
TEST_F(RegionSelectorViewControllerTest, FollowsTheWindowAtEveryTick) {
    windowServer->setWindows({windowAt(kShared, {100, 50, 800, 600})});
    open();
    windowServer->setWindows({windowAt(kShared, {110, 50, 800, 600})});
    queue->advance(99ms);
    EXPECT_EQ(overlay->lastLocation, (Rect{99, 249, 802, 602}));
    queue->advance(1ms);
    EXPECT_EQ(overlay->lastLocation, (Rect{109, 249, 802, 602}));
    EXPECT_EQ(overlay->window()->geometry(), QRect(109, 49, 802, 602));
    // The toolbar follows at the overlay's new right edge, 109 + 802 = 911.
    EXPECT_EQ(toolbar()->pos(), QPoint(911, 49));

    // A window that straddles two screens is framed all the same; the toolbar stays on the
    // screen that shows most of the window.
    screens->setScreens({{0, 0, 1440, 900}, {1440, 0, 1440, 900}});
    windowServer->setWindows({windowAt(kShared, {1000, 50, 800, 600})});
    queue->advance(100ms);
    EXPECT_EQ(overlay->lastLocation, (Rect{999, 249, 802, 602}));
    EXPECT_EQ(overlay->window()->geometry(), QRect(999, 49, 802, 602));
    // The window spans 1000 to 1800, so 440 pixels lie on the first screen and 360 on the second.
    // The toolbar is therefore pulled back to the first screen's right edge.
    EXPECT_EQ(toolbar()->pos(), QPoint(1440 - toolbar()->width(), 49));
    EXPECT_TRUE(overlay->window()->isVisible());
    EXPECT_EQ(delegate->calls, 0);
}

TEST_F(RegionSelectorViewControllerTest, WindowLeavingTheScreenHidesBothAndEndsTheSession) {
    windowServer->setWindows({windowAt(kShared, {100, 50, 800, 600})});
    open();
    // Only an unrelated window remains, so the shared window counts as gone.
    windowServer->setWindows({windowAt(0x100, {100, 50, 800, 600})});
    queue->advance(100ms);
    // One tick is enough: the delegate is asked to end sharing, and both overlay and toolbar are
    // hidden.
    EXPECT_EQ(delegate->calls, 1);
    EXPECT_FALSE(overlay->window()->isVisible());
    EXPECT_FALSE(toolbar()->isVisible());
    // Repeats until the owner closes the overlay, then never again.
    queue->advance(100ms);
    EXPECT_EQ(delegate->calls, 2);
    // Once closed, the timer is gone, so a further second of ticks changes nothing.
    overlay->closeOverlay();
    queue->advance(1s);
    EXPECT_EQ(delegate->calls, 2);
    EXPECT_EQ(queue->activeTimers(), 0u);
}

TEST_F(RegionSelectorViewControllerTest, ClosedBeforeTheFirstTickLeavesNoTimer) {
    windowServer->setWindows({});
    overlay = RegionSelectorViewController::create();
    overlay->sharedWinId = kShared;
    overlay->delegate = delegate;
    // present() takes its first step at once, before the queue runs, so an empty window list is
    // reported right away.
    overlay->present();
    // The first step already found no window.
    EXPECT_EQ(delegate->calls, 1);
    overlay->closeOverlay();
    queue->run();
    queue->advance(1s);
    EXPECT_EQ(queue->activeTimers(), 0u);
    // Closing before the posted work ran must still leave no timer behind when that work later
    // runs.
    EXPECT_FALSE(overlay->timer);
    EXPECT_EQ(delegate->calls, 1);
    EXPECT_FALSE(overlay->window()->isVisible());
}

TEST_F(RegionSelectorViewControllerTest, WithoutDelegateAVanishedWindowChangesNothing) {
    windowServer->setWindows({windowAt(kShared, {100, 50, 800, 600})});
    // With no delegate, a vanished window neither hides the overlay nor moves it; the last
    // location stays as it was.
    delegate = nullptr;
    open();
    windowServer->setWindows({});
    queue->advance(300ms);
    EXPECT_TRUE(overlay->window()->isVisible());
    EXPECT_EQ(overlay->lastLocation, (Rect{99, 249, 802, 602}));
}

struct Look {
    bool drawing;
    bool hasDrawView;
};

TEST_F(RegionSelectorViewControllerTest, ToolsSwitchLookStrokesAndDrawingView) {
    windowServer->setWindows({windowAt(kShared, {100, 50, 800, 600}, 0)});
    open();
    const QColor grey(128, 128, 128);
    // Drawing look: grey background at opacity 0.2; pointer look: transparent background at full
    // opacity.
    auto expectLook = [this, &grey](bool drawing) {
        const QColor background = overlay->window()->palette().color(QPalette::Window);
        EXPECT_EQ(background, drawing ? grey : QColor(Qt::transparent));
        EXPECT_DOUBLE_EQ(overlay->window()->windowOpacity(), drawing ? 0.2 : 1.0);
    };
    // A marker stroke put back into the model before a tool is chosen, to show whether that tool
    // empties the model.
    const auto oldStroke = DrawStroke::move({5, 5});

    // Erase in the pointer state: no drawing view yet, so the strokes stay.
    DrawModel::shared().strokes = {oldStroke};
    // From pointer mode, erase only creates a drawing view and the drawing look; it neither clears
    // strokes nor enters drawing mode.
    overlay->didSelectTool(kEraseTool);
    EXPECT_EQ(DrawModel::shared().strokes.size(), 1u);
    EXPECT_FALSE(overlay->isDrawing);
    ASSERT_TRUE(overlay->drawView);
    expectLook(true);

    // Erase again: strokes emptied, a fresh view replaces the old one.
    QPointer<DrawView> first = overlay->drawView;
    overlay->didSelectTool(7);
    EXPECT_TRUE(DrawModel::shared().strokes.empty());
    EXPECT_TRUE(overlay->drawView);
    EXPECT_FALSE(first);

    // Draw twice: the view, its path and the strokes are kept.
    overlay->didSelectTool(kDrawTool);
    QPointer<DrawView> drawing = overlay->drawView;
    drawing->path->lineTo(3, 3);
    DrawModel::shared().strokes = {oldStroke};
    overlay->didSelectTool(kDrawTool);
    EXPECT_TRUE(overlay->isDrawing);
    EXPECT_EQ(overlay->drawView, drawing);
    // Re-selecting draw must keep the existing view, so the path drawn so far survives.
    EXPECT_EQ(drawing->path->elementCount(), 2);
    EXPECT_EQ(DrawModel::shared().strokes.size(), 1u);
    EXPECT_TRUE(overlay->window()->windowFlags() & Qt::WindowStaysOnTopHint);
    expectLook(true);

    // Draw then erase: emptied, new view, still drawing.
    overlay->didSelectTool(kEraseTool);
    EXPECT_TRUE(overlay->isDrawing);
    EXPECT_TRUE(DrawModel::shared().strokes.empty());
    EXPECT_FALSE(drawing);

    // Pointer after drawing: an ordinary window's layer drops the overlay to the bottom band.
    DrawModel::shared().strokes = {oldStroke};
    // Pointer clears strokes and drops the view. Because the shared window sits on layer 0, the
    // overlay is moved to the bottom band rather than kept on top.
    overlay->didSelectTool(kPointerTool);
    EXPECT_FALSE(overlay->isDrawing);
    EXPECT_FALSE(overlay->drawView);
    EXPECT_TRUE(DrawModel::shared().strokes.empty());
    EXPECT_TRUE(overlay->window()->windowFlags() & Qt::WindowStaysOnBottomHint);
    EXPECT_FALSE(overlay->window()->windowFlags() & Qt::WindowStaysOnTopHint);
    expectLook(false);

    // Drawing raises it again; pointer with the window gone leaves the level as it was.
    overlay->didSelectTool(kDrawTool);
    EXPECT_TRUE(overlay->window()->windowFlags() & Qt::WindowStaysOnTopHint);
    windowServer->setWindows({});
    // Without the shared window its layer cannot be read, so the stacking flags stay as drawing
    // left them.
    overlay->didSelectTool(kPointerTool);
    EXPECT_TRUE(overlay->window()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(overlay->drawView);
    expectLook(false);
}

TEST_F(RegionSelectorViewControllerTest, ShapesLetTheSharedWindowShowAndTakeItsClicks) {
    struct Case {
        bool compositor;
        fakes::FakeOverlayWindows::Region pointerVisible;
    };
    // Two-pixel ring around the 802 x 602 overlay: top, bottom, left and right bands.
    const std::vector<platform::WindowRect> ring = {
        {0, 0, 802, 2}, {0, 600, 802, 2}, {0, 2, 2, 598}, {800, 2, 2, 598}};
    // Without a compositor, pointer mode shows only the ring; with one, no mask is set and
    // transparency alone lets the window show through.
    for (const auto& c : {Case{false, ring}, Case{true, std::nullopt}}) {
        SCOPED_TRACE(c.compositor);
        // Each case needs a fake built with its own compositor flag, installed before open().
        overlayWindows = std::make_shared<fakes::FakeOverlayWindows>(c.compositor);
        platform::OverlayWindows::install(overlayWindows);
        windowServer->setWindows({windowAt(kShared, {100, 50, 800, 600})});
        open();
        EXPECT_EQ(overlayWindows->visibleRegion(overlayId()), c.pointerVisible);
        // An empty input region lets every click fall through to the shared window in pointer
        // mode.
        EXPECT_EQ(overlayWindows->inputRegion(overlayId()),
                  std::optional(std::vector<platform::WindowRect>{}));
        overlay->didSelectTool(kDrawTool);
        // In drawing mode both masks are removed, so the whole overlay is drawn and takes the
        // mouse.
        EXPECT_EQ(overlayWindows->visibleRegion(overlayId()), std::nullopt);
        EXPECT_EQ(overlayWindows->inputRegion(overlayId()), std::nullopt);
        overlay->didSelectTool(kPointerTool);
        EXPECT_EQ(overlayWindows->visibleRegion(overlayId()), c.pointerVisible);
        EXPECT_EQ(overlayWindows->inputRegion(overlayId()),
                  std::optional(std::vector<platform::WindowRect>{}));
        overlay->closeOverlay();
    }
}

TEST_F(RegionSelectorViewControllerTest, ToolbarButtonsDriveTheOverlayWhileItLives) {
    windowServer->setWindows({windowAt(kShared, {100, 50, 800, 600})});
    open();
    // A shared_ptr copy keeps the toolbar controller alive after the overlay is released below.
    auto toolbarController = overlay->currentToolBar;
    QTest::mouseClick(toolbarController->btnDraw, Qt::LeftButton);
    EXPECT_TRUE(overlay->isDrawing);
    EXPECT_TRUE(overlay->drawView);
    QTest::mouseClick(toolbarController->btnPointer, Qt::LeftButton);
    EXPECT_FALSE(overlay->isDrawing);
    EXPECT_FALSE(overlay->drawView);
    QTest::mouseClick(toolbarController->btnErease, Qt::LeftButton);
    EXPECT_FALSE(overlay->isDrawing);
    EXPECT_TRUE(overlay->drawView);

    // The toolbar holds the overlay weakly: once the overlay is gone its buttons do nothing.
    overlay->closeOverlay();
    overlay.reset();
    EXPECT_TRUE(toolbarController->delegate.expired());
    // With the delegate expired, each click handler must return without touching anything; a null
    // sender is passed since none is needed.
    toolbarController->onDrawClick(nullptr);
    toolbarController->onEreaseClick(nullptr);
    toolbarController->onPointerClick(nullptr);
}

TEST_F(RegionSelectorViewControllerTest, DrawingRecordsPointsFromTheSharedWindowsCorner) {
    windowServer->setWindows({windowAt(kShared, {100, 50, 800, 600})});
    open();
    overlay->didSelectTool(kDrawTool);
    DrawView* view = overlay->drawView;
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay->window()));
    // Pinned edge to edge to the overlay.
    EXPECT_EQ(view->geometry(), QRect(0, 0, 802, 602));
    // Drops anything recorded while switching tools, so only the gesture below is counted.
    DrawModel::shared().strokes.clear();

    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 20));
    QTest::mouseMove(view, QPoint(30, 40));
    QTest::mouseMove(view, QPoint(50, 40));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(50, 40));
    // Forces a paint before the model is read.
    view->repaint();

    std::vector<DrawStroke> points;
    int markers = 0;
    for (const auto& stroke : DrawModel::shared().strokes) {
        // Entries flagged isDraw are markers without a point; the rest are the gesture's move and
        // line points.
        if (stroke->isDraw.value_or(false)) {
            ++markers;
            EXPECT_FALSE(stroke->toPoint);
        } else {
            points.push_back(*stroke);
        }
    }
    ASSERT_EQ(points.size(), 3u);
    // From the shared window's bottom-left corner, one pixel in from the overlay's on each
    // side: what the capture of that window needs.
    EXPECT_EQ(points[0].toPoint, (DrawStroke::Point{9, 581}));
    EXPECT_EQ(points[0].isMove, true);
    EXPECT_EQ(points[0].isLine, false);
    // Press (10, 20) in the view gives x 10 - 1 = 9 and y 600 - (20 - 1) = 581 against the
    // 600-high window. (30, 40) likewise gives 29, 561.
    EXPECT_EQ(points[1].toPoint, (DrawStroke::Point{29, 561}));
    EXPECT_EQ(points[1].isLine, true);
    EXPECT_EQ(points[2].toPoint, (DrawStroke::Point{49, 561}));
    EXPECT_GE(markers, 1);
    // The view's own path holds the same move and two lines.
    EXPECT_EQ(view->path->elementCount(), 3);

    // Closing the overlay leaves the strokes for the next session.
    overlay->closeOverlay();
    // Strokes stay in the shared model after close; only SetUp and TearDown clear them here.
    EXPECT_EQ(DrawModel::shared().strokes.size(), 3u + markers);
}

}  // namespace
}  // namespace marv::shell
