// A frame-only overlay, built while the full overlay (tracking, toolbar, drawing) is not in the
// tree: it frames the shared window or the main screen once, with a red ring that lets clicks
// through.
#include <QRegion>
#include <QWidget>

#include "platform/WindowServer.h"
#include "shell/DrawView.h"
#include "shell/RegionSelectorViewController.h"
#include "shell/ToolbarViewController.h"

namespace marv::shell {

namespace {
// Width in pixels of the visible ring; the mask keeps only this band along the edge.
constexpr int kBorder = 2;
}  // namespace

// Holds the one window this overlay owns; assigning a new one in present destroys the previous
// window.
struct RegionSelectorViewController::State {
    std::unique_ptr<QWidget> window;
};

RegionSelectorViewController::RegionSelectorViewController() : state_(std::make_unique<State>()) {}

RegionSelectorViewController::~RegionSelectorViewController() = default;

std::shared_ptr<RegionSelectorViewController> RegionSelectorViewController::create() {
    return std::shared_ptr<RegionSelectorViewController>(new RegionSelectorViewController);
}

QWidget* RegionSelectorViewController::window() const {
    return state_->window.get();
}

void RegionSelectorViewController::present() {
    auto window = std::make_unique<QWidget>();
    // Input-transparent, so clicks reach the windows beneath; the stylesheet paints the whole
    // window red at alpha 178 of 255, and the mask below keeps only the ring.
    window->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                           Qt::WindowTransparentForInput);
    window->setWindowTitle(QStringLiteral("Marvollipeska"));
    window->setStyleSheet(QStringLiteral("background: rgba(255, 0, 0, 178);"));
    QRect frame;
    // A frame is found only for a window share with a known id, and the last matching entry wins;
    // a desktop share leaves the frame empty and shows nothing.
    if (isWindow && sharedWinId) {
        for (const auto& entry : platform::WindowServer::get()->windowList({true, true})) {
            if (entry.number == *sharedWinId) {
                // One pixel larger on every side: a window at (100, 50) sized 800×600 gives a
                // frame at (99, 49) sized 802×602.
                frame = QRect(static_cast<int>(entry.bounds.x) - 1,
                              static_cast<int>(entry.bounds.y) - 1,
                              static_cast<int>(entry.bounds.width) + 2,
                              static_cast<int>(entry.bounds.height) + 2);
            }
        }
    }
    // With no match the new window is discarded and any earlier window is left as it was.
    if (frame.isEmpty()) {
        return;
    }
    window->setGeometry(frame);
    QRegion ring(0, 0, frame.width(), frame.height());
    // The inner rectangle is inset by kBorder: for 802×602 the hole is 798×598 at (2, 2), which
    // leaves a 2-pixel ring.
    ring -= QRegion(kBorder, kBorder, frame.width() - 2 * kBorder, frame.height() - 2 * kBorder);
    window->setMask(ring);
    window->show();
    state_->window = std::move(window);
}

void RegionSelectorViewController::closeOverlay() {
    // Before any successful present there is no window and this does nothing; a closed window
    // stays held in the state.
    if (state_->window) {
        state_->window->close();
    }
}

void RegionSelectorViewController::layoutFullScreen() {}
void RegionSelectorViewController::trackSharedWindow() {}
void RegionSelectorViewController::startTracking() {}
void RegionSelectorViewController::didSelectTool(std::uint8_t) {}
void RegionSelectorViewController::showPointerMode() {}
void RegionSelectorViewController::enterDrawingMode() {}
void RegionSelectorViewController::clearDrawing() {}
void RegionSelectorViewController::viewWillAppear() {}
void RegionSelectorViewController::prepareForSegue(
    const std::string&, const std::shared_ptr<ToolbarViewController>&) {}

}  // namespace marv::shell
