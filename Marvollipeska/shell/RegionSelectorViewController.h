#pragma once

#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Timer.h"
#include "shell/RegionSelectorDelegate.h"
#include "shell/ToolbarDelegate.h"

class QWidget;

namespace marv::shell {

class DrawView;
class ToolbarViewController;

// The region overlay of a sharing session: a borderless window with a red border round the
// shared window (followed ten times a second) or round the main screen, the drawing toolbar
// beside it, and the drawing view while drawing.
//
// Geometry is kept in screen coordinates (origin at the bottom-left corner of the main screen,
// y upwards, points); window-list bounds are top-left based and flipped with the height of the
// screen that holds the window. Conversion to the window system's top-left space happens only
// where a window is placed.
//
// Made with create() and shown with present(), both on the main queue; everything here runs on
// the main queue.
class RegionSelectorViewController
    : public ToolbarDelegate,
      public std::enable_shared_from_this<RegionSelectorViewController> {
public:
    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;

        bool operator==(const Rect&) const = default;
    };

    // Uses the installed window server, screens, overlay windows and main queue.
    static std::shared_ptr<RegionSelectorViewController> create();
    ~RegionSelectorViewController() override;

    RegionSelectorViewController(const RegionSelectorViewController&) = delete;
    RegionSelectorViewController& operator=(const RegionSelectorViewController&) = delete;

    // Set by the opener before present(): the shared window's number (none when nothing was
    // chosen), false for the whole desktop, and the session's owner (held strongly).
    std::optional<std::uint32_t> sharedWinId;
    bool isWindow = true;
    std::shared_ptr<RegionSelectorDelegate> delegate;

    bool isDrawing = false;
    std::shared_ptr<platform::Timer> timer;
    std::shared_ptr<ToolbarViewController> currentToolBar;
    // The overlay frame last applied by tracking, in screen coordinates.
    std::optional<Rect> lastLocation;
    QPointer<DrawView> drawView;

    // Shows the overlay: styling, then the toolbar (the segue "showToolbar", performed by the
    // overlay itself), then one tracking step and the tracking timer for a window, or the main
    // screen's frame for the desktop.
    void present();

    void layoutFullScreen();
    void trackSharedWindow();
    // Closes both windows and stops tracking for good; safe before the timer exists.
    void closeOverlay();
    void startTracking();
    void didSelectTool(std::uint8_t tool) override;
    void showPointerMode();
    void enterDrawingMode();
    void clearDrawing();

    void viewWillAppear();
    // "showToolbar" hands the destination toolbar this overlay as its delegate; other
    // identifiers are ignored.
    void prepareForSegue(const std::string& identifier,
                         const std::shared_ptr<ToolbarViewController>& destination);

    // The overlay window (a top-level widget), for the opener and for tests.
    QWidget* window() const;

private:
    RegionSelectorViewController();

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace marv::shell
