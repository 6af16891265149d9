#include "shell/RegionSelectorViewController.h"

#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cmath>

#include "platform/MainQueue.h"
#include "platform/OverlayWindows.h"
#include "platform/Screens.h"
#include "platform/WindowServer.h"
#include "sharing/DrawModel.h"
#include "shell/DrawView.h"
#include "shell/ToolbarViewController.h"

namespace marv::shell {

using platform::WindowRect;

namespace {

constexpr auto kTrackingInterval = std::chrono::milliseconds(100);
constexpr double kBorderWidth = 2;
constexpr double kCornerRadius = 5;
constexpr double kDrawingAlpha = 0.2;
const QColor kBorderColour(255, 0, 0, static_cast<int>(std::lround(0.7 * 255)));
// The platform's standard grey: white 0.5, opaque.
const QColor kDrawingBackground(128, 128, 128);

// The overlay's content: the window background colour and the red border. Without a compositor
// a translucent window cannot show what lies beneath, so in drawing mode it paints the shared
// window's last image under a veil of the background colour at the window's alpha instead.
class OverlayContentView : public QWidget {
public:
    QImage backdrop;
    bool emulateAlpha = false;
    double alpha = 1.0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor background = palette().color(QPalette::Window);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (emulateAlpha && background.alpha() > 0) {
            // The window is one point larger than the shared window on every side.
            painter.drawImage(QPoint(1, 1), backdrop);
            painter.setOpacity(alpha);
            painter.fillRect(rect(), background);
            painter.setOpacity(1.0);
        } else {
            painter.fillRect(rect(), background);
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(kBorderColour, kBorderWidth));
        painter.setBrush(Qt::NoBrush);
        const double inset = kBorderWidth / 2;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                                kCornerRadius, kCornerRadius);
    }
};

bool contains(const platform::ScreenFrame& screen, const platform::WindowBounds& bounds) {
    return bounds.width >= 0 && bounds.height >= 0 && screen.x <= bounds.x &&
           screen.y <= bounds.y && bounds.x + bounds.width <= screen.x + screen.width &&
           bounds.y + bounds.height <= screen.y + screen.height;
}

platform::WindowListOptions onScreenWindows() {
    platform::WindowListOptions options;
    options.onScreenOnly = true;
    options.excludeDesktopElements = true;
    return options;
}

// The border ring, the only part of the window drawn in the clear look without a compositor.
std::vector<WindowRect> borderRing(int width, int height) {
    const int band = static_cast<int>(kBorderWidth);
    if (width <= 2 * band || height <= 2 * band) {
        return {WindowRect{0, 0, width, height}};
    }
    return {WindowRect{0, 0, width, band}, WindowRect{0, height - band, width, band},
            WindowRect{0, band, band, height - 2 * band},
            WindowRect{width - band, band, band, height - 2 * band}};
}

}  // namespace

struct RegionSelectorViewController::State {
    std::shared_ptr<platform::WindowServer> windowServer;
    std::shared_ptr<platform::Screens> screens;
    std::shared_ptr<platform::OverlayWindows> overlayWindows;
    bool compositor = false;
    std::unique_ptr<OverlayContentView> window;
    QVBoxLayout* layout = nullptr;
    // Set by closeOverlay: a tracking block or tick that comes later does nothing.
    bool closed = false;

    bool drawingLook() const { return window->palette().color(QPalette::Window).alpha() > 0; }

    void setLevel(int level) {
        Qt::WindowFlags flags =
            window->windowFlags() & ~(Qt::WindowStaysOnTopHint | Qt::WindowStaysOnBottomHint);
        if (level > platform::kNormalWindowLevel) {
            flags |= Qt::WindowStaysOnTopHint;
        } else if (level < platform::kNormalWindowLevel) {
            flags |= Qt::WindowStaysOnBottomHint;
        }
        if (QWindow* handle = window->windowHandle()) {
            // Changes the stacking of the live window without recreating it (QWidget's
            // setWindowFlags would hide it).
            window->overrideWindowFlags(flags);
            handle->setFlags(flags);
        } else {
            window->setWindowFlags(flags);
        }
    }

    void setBackground(const QColor& colour) {
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, colour);
        window->setPalette(palette);
        window->update();
    }

    void setAlpha(double alpha) {
        window->alpha = alpha;
        window->setWindowOpacity(alpha);
        window->update();
    }

    // Clear look: only the border is drawn (a shaped window without a compositor) and every
    // click goes through to the windows beneath. Drawing look: the whole pane, taking the mouse.
    void updateShapes() {
        if (!window->testAttribute(Qt::WA_WState_Created)) {
            return;
        }
        const auto id = static_cast<std::uint64_t>(window->winId());
        if (drawingLook()) {
            overlayWindows->setVisibleRegion(id, std::nullopt);
            overlayWindows->setInputRegion(id, std::nullopt);
        } else {
            overlayWindows->setVisibleRegion(
                id, compositor ? std::nullopt
                               : std::optional(borderRing(window->width(), window->height())));
            overlayWindows->setInputRegion(id, std::vector<WindowRect>{});
        }
    }

    // Screen coordinates (bottom-left origin) to the window system's top-left space.
    QRect toWindowSystem(const Rect& frame) const {
        const auto main = screens->mainScreenFrame();
        const double height = main ? main->height : 0;
        return QRect(static_cast<int>(std::lround(frame.x)),
                     static_cast<int>(std::lround(height - frame.y - frame.height)),
                     static_cast<int>(std::lround(frame.width)),
                     static_cast<int>(std::lround(frame.height)));
    }

    void setFrame(const Rect& frame, bool display) {
        const QRect geometry = toWindowSystem(frame);
        const bool resized = geometry.size() != window->size();
        window->setGeometry(geometry);
        if (resized) {
            updateShapes();
        }
        if (display) {
            window->repaint();
        }
    }

    void setToolbarOrigin(ToolbarViewController& toolbar, double x, double y) {
        const auto main = screens->mainScreenFrame();
        const double height = main ? main->height : 0;
        const int toolbarHeight = toolbar.window()->height();
        toolbar.window()->move(static_cast<int>(std::lround(x)),
                               static_cast<int>(std::lround(height - y - toolbarHeight)));
    }
};

std::shared_ptr<RegionSelectorViewController> RegionSelectorViewController::create() {
    return std::shared_ptr<RegionSelectorViewController>(new RegionSelectorViewController());
}

RegionSelectorViewController::RegionSelectorViewController() : state_(std::make_unique<State>()) {
    state_->windowServer = platform::WindowServer::get();
    state_->screens = platform::Screens::get();
    state_->overlayWindows = platform::OverlayWindows::get();
    state_->compositor = state_->overlayWindows->hasCompositor();
    state_->window = std::make_unique<OverlayContentView>();
    state_->window->setWindowTitle(QStringLiteral("Region"));
    state_->window->setAttribute(Qt::WA_TranslucentBackground, state_->compositor);
    state_->window->emulateAlpha = !state_->compositor;
    state_->layout = new QVBoxLayout(state_->window.get());
    state_->layout->setContentsMargins(0, 0, 0, 0);
    state_->layout->setSpacing(0);
    state_->setBackground(Qt::transparent);
}

RegionSelectorViewController::~RegionSelectorViewController() {
    if (timer) {
        timer->invalidate();
    }
}

void RegionSelectorViewController::present() {
    viewWillAppear();
    state_->window->show();
    state_->updateShapes();
}

void RegionSelectorViewController::viewWillAppear() {
    // No title bar nor buttons, not movable by the user, and no keyboard focus: remote keys are
    // meant for the shared window.
    state_->window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint |
                                   Qt::WindowDoesNotAcceptFocus);
    state_->setBackground(Qt::transparent);
    state_->window->winId();

    auto toolbar = std::make_shared<ToolbarViewController>();
    prepareForSegue("showToolbar", toolbar);
    toolbar->viewWillAppear();
    toolbar->window()->show();

    if (isWindow) {
        trackSharedWindow();
        state_->setLevel(platform::kModalPanelWindowLevel);
        startTracking();
    } else {
        layoutFullScreen();
    }
}

void RegionSelectorViewController::prepareForSegue(
    const std::string& identifier, const std::shared_ptr<ToolbarViewController>& destination) {
    if (identifier != "showToolbar" || !destination) {
        return;
    }
    destination->delegate = weak_from_this();
    currentToolBar = destination;
}

void RegionSelectorViewController::layoutFullScreen() {
    const auto main = state_->screens->mainScreenFrame().value_or(platform::ScreenFrame{});
    if (currentToolBar) {
        currentToolBar->window()->hide();
    }
    state_->setFrame(Rect{main.x, main.y, main.width, main.height}, isDrawing);
    if (currentToolBar) {
        state_->setToolbarOrigin(*currentToolBar, main.width - 100, main.y + main.height - 100);
    }
}

void RegionSelectorViewController::trackSharedWindow() {
    std::optional<platform::WindowBounds> bounds;
    if (sharedWinId) {
        for (const auto& info : state_->windowServer->windowList(onScreenWindows())) {
            if (info.number == *sharedWinId) {
                bounds = info.bounds;
            }
        }
    }
    if (!bounds) {
        if (delegate) {
            state_->window->hide();
            if (currentToolBar) {
                currentToolBar->window()->hide();
            }
            // Keeps the delegate alive through the call, which may end the session and drop
            // this overlay's last owner.
            auto owner = delegate;
            owner->endScreenSharing();
        }
        return;
    }
    state_->window->setVisible(true);
    if (currentToolBar) {
        currentToolBar->window()->setVisible(true);
    }

    const auto frames = state_->screens->screenFrames();
    std::optional<platform::ScreenFrame> screen;
    if (frames.size() == 1) {
        screen = state_->screens->mainScreenFrame();
    } else {
        for (const auto& frame : frames) {
            if (contains(frame, *bounds)) {
                screen = frame;
            }
        }
    }
    if (!screen) {
        // No screen holds the whole window (it straddles two, or lies partly off screen): the
        // overlay keeps its last frame.
        return;
    }
    const Rect frame{bounds->x - 1, screen->height - bounds->y - bounds->height - 1,
                     bounds->width + 2, bounds->height + 2};
    if (lastLocation == frame) {
        return;
    }
    state_->setFrame(frame, isDrawing);
    if (currentToolBar) {
        state_->setToolbarOrigin(*currentToolBar, frame.x + frame.width,
                                 frame.y + frame.height - currentToolBar->view()->height());
    }
    lastLocation = frame;
}

void RegionSelectorViewController::closeOverlay() {
    state_->closed = true;
    if (currentToolBar) {
        currentToolBar->window()->close();
    }
    if (timer) {
        timer->invalidate();
    }
    state_->window->close();
}

void RegionSelectorViewController::startTracking() {
    std::weak_ptr<RegionSelectorViewController> weak = weak_from_this();
    platform::MainQueue::main().post([weak] {
        auto self = weak.lock();
        if (!self || self->state_->closed) {
            return;
        }
        self->timer = platform::MainQueue::main().scheduleRepeating(kTrackingInterval, [weak] {
            auto overlay = weak.lock();
            if (overlay && !overlay->state_->closed) {
                overlay->trackSharedWindow();
            }
        });
    });
}

void RegionSelectorViewController::didSelectTool(std::uint8_t tool) {
    if (tool == kDrawTool) {
        isDrawing = true;
        enterDrawingMode();
        return;
    }
    if (tool != kPointerTool) {
        clearDrawing();
        enterDrawingMode();
        return;
    }
    std::optional<int> layer;
    if (sharedWinId) {
        for (const auto& info : state_->windowServer->windowList(onScreenWindows())) {
            if (info.number == *sharedWinId) {
                layer = info.layer;
            }
        }
    }
    if (layer) {
        // The layer number is a level key: an ordinary window's layer 0 is the key of the
        // lowest level of all, so the overlay drops beneath the other windows until drawing
        // raises it again.
        state_->setLevel(platform::windowLevelForKey(*layer));
    }
    clearDrawing();
    showPointerMode();
    isDrawing = false;
}

void RegionSelectorViewController::showPointerMode() {
    state_->setBackground(Qt::transparent);
    state_->setAlpha(1.0);
    state_->window->backdrop = QImage();
    state_->updateShapes();
}

void RegionSelectorViewController::enterDrawingMode() {
    if (!drawView) {
        auto* view = new DrawView(state_->window.get());
        view->path = QPainterPath();
        state_->layout->addWidget(view);
        view->show();
        drawView = view;
    }
    state_->setLevel(platform::kModalPanelWindowLevel);
    if (!state_->compositor && sharedWinId && isWindow) {
        // Taken before the pane covers the window.
        if (auto image = state_->windowServer->windowImage(*sharedWinId)) {
            state_->window->backdrop =
                QImage(image->data, image->width, image->height,
                       static_cast<qsizetype>(image->stride), QImage::Format_RGB32)
                    .copy();
        }
    }
    state_->setBackground(kDrawingBackground);
    state_->setAlpha(kDrawingAlpha);
    state_->updateShapes();
}

void RegionSelectorViewController::clearDrawing() {
    if (!drawView) {
        return;
    }
    sharing::DrawModel::shared().strokes = {};
    delete drawView.data();
    drawView = nullptr;
}

QWidget* RegionSelectorViewController::window() const {
    return state_->window.get();
}

}  // namespace marv::shell
