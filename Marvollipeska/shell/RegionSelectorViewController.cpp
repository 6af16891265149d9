#include "shell/RegionSelectorViewController.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>

#include "platform/MainQueue.h"
#include "platform/OverlayWindows.h"
#include "platform/Screens.h"
#include "platform/WindowServer.h"
#include "sharing/DrawModel.h"
#include "shell/DrawView.h"
#include "shell/ShellTexts.h"
#include "shell/TextConversion.h"
#include "shell/ToolbarViewController.h"

namespace marv::shell {

using platform::WindowRect;

namespace {

constexpr auto kTrackingInterval = std::chrono::milliseconds(100);
constexpr double kBorderWidth = 2;
constexpr double kCornerRadius = 5;
constexpr double kDrawingAlpha = 0.2;
constexpr int kShapeRetries = 100;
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
            // The window is one pixel larger than the shared window on every side; the image
            // is in pixels, the painter in units of the scale factor.
            painter.drawImage(QPointF(1 / devicePixelRatioF(), 1 / devicePixelRatioF()), backdrop);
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

// Calls back when the window system shows the window (again): only a window manager that has
// taken the window on copies its shapes to the frame it wraps round it, and it learns of shape
// changes only from then on.
class ExposeWatcher : public QObject {
public:
    explicit ExposeWatcher(std::function<void()> exposed) : exposed_(std::move(exposed)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed()) {
                exposed_();
            }
        }
        return false;
    }

private:
    std::function<void()> exposed_;
};

double overlapArea(const platform::WindowBounds& a, const WindowRect& b) {
    const double width =
        std::min(a.x + a.width, double(b.x + b.width)) - std::max(a.x, double(b.x));
    const double height =
        std::min(a.y + a.height, double(b.y + b.height)) - std::max(a.y, double(b.y));
    return width > 0 && height > 0 ? width * height : 0;
}

// The screen that shows most of the rectangle; none when no screen shows any of it.
std::optional<platform::WindowBounds> screenOf(const std::vector<platform::WindowBounds>& screens,
                                               const WindowRect& rect) {
    std::optional<platform::WindowBounds> best;
    double bestArea = 0;
    for (const auto& screen : screens) {
        const double area = overlapArea(screen, rect);
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best;
}

// The toolbar hangs beside the overlay's top-right corner; where the screen ends first it moves
// inside that corner, and it never leaves the screen.
QPoint toolbarPosition(const WindowRect& overlay, QSize toolbar,
                       const std::optional<platform::WindowBounds>& screen) {
    int x = overlay.x + overlay.width;
    int y = overlay.y;
    if (!screen) {
        return QPoint(x, y);
    }
    const int left = static_cast<int>(screen->x);
    const int top = static_cast<int>(screen->y);
    const int right = static_cast<int>(screen->x + screen->width);
    const int bottom = static_cast<int>(screen->y + screen->height);
    if (x + toolbar.width() > right) {
        x = overlay.x + overlay.width - toolbar.width();
    }
    x = std::max(left, std::min(x, right - toolbar.width()));
    y = std::max(top, std::min(y, bottom - toolbar.height()));
    return QPoint(x, y);
}

platform::WindowListOptions onScreenWindows() {
    platform::WindowListOptions options;
    options.onScreenOnly = true;
    options.excludeDesktopElements = true;
    return options;
}

// The border ring, the only part of the window drawn in the clear look without a compositor.
std::vector<WindowRect> borderRing(int width, int height, double pixelRatio) {
    const int band = static_cast<int>(std::ceil(kBorderWidth * pixelRatio));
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
    std::unique_ptr<ExposeWatcher> exposeWatcher;
    std::unique_ptr<ExposeWatcher> toolbarExposeWatcher;
    QVBoxLayout* layout = nullptr;
    QPointer<QWidget> toolbarWindow;
    // Where the windows belong: root coordinates, X pixels.
    std::optional<WindowRect> frame;
    std::optional<WindowRect> toolbarFrame;
    // Set by closeOverlay: a tracking block or tick that comes later does nothing.
    bool closed = false;
    bool shapeRetryPending = false;
    // Expires with this state, for the posted shape retries.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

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
    // Returns false when the window system does not know the window yet.
    bool applyShapes() {
        const auto id = static_cast<std::uint64_t>(window->winId());
        const QSize size = frame ? QSize(frame->width, frame->height) : pixelSize(*window);
        if (drawingLook()) {
            return overlayWindows->setVisibleRegion(id, std::nullopt) &
                   overlayWindows->setInputRegion(id, std::nullopt);
        }
        return overlayWindows->setVisibleRegion(
                   id, compositor ? std::nullopt
                                  : std::optional(borderRing(size.width(), size.height(),
                                                             window->devicePixelRatioF()))) &
               overlayWindows->setInputRegion(id, std::vector<WindowRect>{});
    }

    void updateWindowState() {
        if (shapeRetryPending) {
            return;
        }
        if (!applyWindowState()) {
            retryShapes(kShapeRetries);
        }
    }

    // The toolkit sends the window's creation on its own connection when its event loop runs;
    // the shapes follow on a later turn of the main queue.
    void retryShapes(int attempts) {
        shapeRetryPending = true;
        platform::MainQueue::main().post([this, alive = std::weak_ptr<bool>(alive), attempts] {
            if (alive.expired()) {
                return;
            }
            shapeRetryPending = false;
            if (applyWindowState() || attempts <= 1) {
                return;
            }
            retryShapes(attempts - 1);
        });
    }

    // Without a compositor the drawing pane shows the shared window's last image.
    void refreshBackdrop(std::uint32_t sharedWindow) {
        if (compositor) {
            return;
        }
        if (auto image = windowServer->windowImage(sharedWindow)) {
            window->backdrop = QImage(image->data, image->width, image->height,
                                      static_cast<qsizetype>(image->stride), QImage::Format_RGB32)
                                   .copy();
            window->backdrop.setDevicePixelRatio(window->devicePixelRatioF());
        }
    }

    // The main screen in the window list's space; an empty rectangle when there is none.
    platform::WindowBounds mainScreenBounds() const {
        const auto main = screens->mainScreenFrame();
        if (!main) {
            return {};
        }
        const auto frames = screens->screenFrames();
        const auto bounds = screens->screenBounds();
        for (std::size_t i = 0; i < frames.size() && i < bounds.size(); ++i) {
            if (frames[i] == *main) {
                return bounds[i];
            }
        }
        return {};
    }

    // The window's size in X pixels: the toolkit's size times its scale factor.
    static QSize pixelSize(const QWidget& widget) {
        const double ratio = widget.devicePixelRatioF();
        return QSize(static_cast<int>(std::lround(widget.width() * ratio)),
                     static_cast<int>(std::lround(widget.height() * ratio)));
    }

    // Places both windows where they were last asked to be, keeps them out of taskbars and
    // pagers, and shapes the overlay. The window system may not know a window yet, or its
    // manager may have placed it anew when it was shown: this runs again on a later turn of the
    // main queue, and whenever a window is shown.
    bool applyWindowState() {
        bool done = true;
        if (window->testAttribute(Qt::WA_WState_Created)) {
            const auto id = static_cast<std::uint64_t>(window->winId());
            if (frame) {
                done &= overlayWindows->setFrame(id, *frame);
            }
            done &= applyShapes();
            done &= overlayWindows->skipTaskbarAndPager(id);
        }
        if (toolbarWindow && toolbarWindow->testAttribute(Qt::WA_WState_Created)) {
            const auto id = static_cast<std::uint64_t>(toolbarWindow->winId());
            if (toolbarFrame) {
                done &= overlayWindows->setFrame(id, *toolbarFrame);
            }
            done &= overlayWindows->skipTaskbarAndPager(id);
        }
        return done;
    }

    // The toolkit must know each window's size to paint it whole (a widget that it takes to be
    // empty it does not even map). Unscaled, its geometry is the window system's: it asks for the
    // very frame that the window system is asked for, and knows it before the window manager
    // answers. Scaled, its units cannot name every pixel, and a rounded request of its own (on
    // its own connection, in no fixed order with ours) could undo ours: it is given the rounded
    // frame only while it has no window yet, so that it creates the window at about that size
    // and sends no request; from then on it learns every frame from the window manager's
    // configure notifications, as it would a move by the user.
    void placeInToolkit(QWidget& widget, const WindowRect& rootFrame) const {
        const double ratio = widget.devicePixelRatioF();
        if (ratio == 1.0) {
            widget.setGeometry(rootFrame.x, rootFrame.y, rootFrame.width, rootFrame.height);
            return;
        }
        if (widget.testAttribute(Qt::WA_WState_Created) || rootFrame.width <= 0 ||
            rootFrame.height <= 0) {
            return;
        }
        // The toolkit keeps a screen's top-left corner in pixels and scales what lies on it
        // from there.
        const auto screen = screenOf(screens->screenBounds(), rootFrame);
        const double originX = screen ? screen->x : 0;
        const double originY = screen ? screen->y : 0;
        widget.setGeometry(static_cast<int>(std::lround(originX + (rootFrame.x - originX) / ratio)),
                           static_cast<int>(std::lround(originY + (rootFrame.y - originY) / ratio)),
                           std::max(1, static_cast<int>(std::lround(rootFrame.width / ratio))),
                           std::max(1, static_cast<int>(std::lround(rootFrame.height / ratio))));
    }

    // Both reach the window system with the next updateWindowState().
    void setFrame(const WindowRect& rootFrame) {
        frame = rootFrame;
        placeInToolkit(*window, rootFrame);
    }
    void setToolbarFrame(const QPoint& origin) {
        const QSize size = pixelSize(*toolbarWindow);
        toolbarFrame = WindowRect{origin.x(), origin.y(), size.width(), size.height()};
        placeInToolkit(*toolbarWindow, *toolbarFrame);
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
    state_->window->setWindowTitle(qstring(texts::kRegionTitle));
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
    // The first tracking step may end the session, whose owner may then let go of this overlay.
    auto keep = shared_from_this();
    viewWillAppear();
    state_->window->show();
    state_->updateWindowState();
}

void RegionSelectorViewController::viewWillAppear() {
    // No title bar nor buttons, not movable by the user, and no keyboard focus: remote keys are
    // meant for the shared window. A tool window (a utility window to the window manager), kept
    // out of taskbars and pagers by updateWindowState().
    state_->window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint |
                                   Qt::WindowDoesNotAcceptFocus);
    state_->setBackground(Qt::transparent);

    auto toolbar = std::make_shared<ToolbarViewController>();
    prepareForSegue("showToolbar", toolbar);
    toolbar->viewWillAppear();
    toolbar->window()->show();
    state_->toolbarWindow = toolbar->window();
    if (QWindow* handle = toolbar->window()->windowHandle()) {
        State* state = state_.get();
        state_->toolbarExposeWatcher =
            std::make_unique<ExposeWatcher>([state] { state->updateWindowState(); });
        handle->installEventFilter(state_->toolbarExposeWatcher.get());
    }

    if (isWindow) {
        trackSharedWindow();
        state_->setLevel(platform::kModalPanelWindowLevel);
        startTracking();
    } else {
        layoutFullScreen();
    }

    // Created once its first frame is known: a scaled toolkit creates it at that size.
    state_->window->winId();
    if (!state_->exposeWatcher) {
        State* state = state_.get();
        state_->exposeWatcher =
            std::make_unique<ExposeWatcher>([state] { state->updateWindowState(); });
        state_->window->windowHandle()->installEventFilter(state_->exposeWatcher.get());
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
    const platform::WindowBounds main = state_->mainScreenBounds();
    if (currentToolBar) {
        currentToolBar->window()->hide();
    }
    state_->setFrame(WindowRect{static_cast<int>(main.x), static_cast<int>(main.y),
                                static_cast<int>(main.width), static_cast<int>(main.height)});
    if (currentToolBar) {
        // Hidden there: 100 pixels in from the main screen's right edge, its bottom 100 pixels
        // below the screen's top.
        const int height = State::pixelSize(*currentToolBar->window()).height();
        state_->setToolbarFrame(QPoint(static_cast<int>(main.x + main.width) - 100,
                                       static_cast<int>(main.y) + 100 - height));
    }
    state_->updateWindowState();
    if (isDrawing) {
        state_->window->repaint();
    }
}

void RegionSelectorViewController::trackSharedWindow() {
    // The one window's entry of the on-screen list, asked about alone: ten times a second the
    // whole list would cost a request per window and the owners' process names.
    std::optional<platform::WindowBounds> bounds;
    if (sharedWinId) {
        bounds = state_->windowServer->windowBounds(*sharedWinId, onScreenWindows());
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
    // One pixel larger than the shared window on every side, in the window list's space, on
    // whatever screens the window lies.
    const WindowRect rootFrame{static_cast<int>(std::lround(bounds->x)) - 1,
                               static_cast<int>(std::lround(bounds->y)) - 1,
                               static_cast<int>(std::lround(bounds->width)) + 2,
                               static_cast<int>(std::lround(bounds->height)) + 2};
    // The same frame in screen coordinates: flipped with the main screen's height.
    const platform::WindowBounds main = state_->mainScreenBounds();
    const Rect frame{rootFrame.x - main.x, main.y + main.height - rootFrame.y - rootFrame.height,
                     static_cast<double>(rootFrame.width), static_cast<double>(rootFrame.height)};
    const bool moved = lastLocation != frame;
    if (moved) {
        if (state_->drawingLook()) {
            state_->refreshBackdrop(*sharedWinId);
        }
        // Before the first show: a scaled toolkit learns the window's size only here.
        state_->setFrame(rootFrame);
    }
    state_->window->setVisible(true);
    if (currentToolBar) {
        currentToolBar->window()->setVisible(true);
    }
    if (!moved) {
        return;
    }
    if (currentToolBar) {
        const QSize size = State::pixelSize(*currentToolBar->window());
        state_->setToolbarFrame(
            toolbarPosition(rootFrame, size, screenOf(state_->screens->screenBounds(), rootFrame)));
    }
    state_->updateWindowState();
    if (isDrawing) {
        state_->window->repaint();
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
        if (self->timer) {
            self->timer->invalidate();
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
    state_->updateWindowState();
}

void RegionSelectorViewController::enterDrawingMode() {
    if (!drawView) {
        auto* view = new DrawView(state_->window.get());
        view->path = QPainterPath();
        view->inset = isWindow ? 1 : 0;
        state_->layout->addWidget(view);
        view->show();
        drawView = view;
    }
    state_->setLevel(platform::kModalPanelWindowLevel);
    if (isWindow && sharedWinId) {
        // Taken before the pane covers the window.
        state_->refreshBackdrop(*sharedWinId);
    }
    state_->setBackground(kDrawingBackground);
    state_->setAlpha(kDrawingAlpha);
    state_->updateWindowState();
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
