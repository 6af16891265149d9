#include "shell/ToolbarViewController.h"

#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "shell/RegionSelectorViewController.h"
#include "shell/ShellTexts.h"
#include "shell/TextConversion.h"

namespace marv::shell {

namespace {

// The narrowest toolbar; it widens to the widest label of the platform's font.
constexpr int kToolbarMinimumWidth = 48;
constexpr int kToolbarHeight = 150;
constexpr int kSideMargin = 4;

// The toolbar's content: the platform's window colour inside a 1-point black border with
// rounded corners.
class ToolbarView : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
};

// The least length of at least `units` that spans whole pixels at the scale factor: the window
// gets whole pixels only, and of a fraction of one more the toolkit leaves the window's last
// column or row unpainted.
int wholePixels(int units, double ratio) {
    for (int length = units; length < units + 20; ++length) {
        const double pixels = length * ratio;
        if (std::abs(pixels - std::round(pixels)) < 1e-6) {
            return length;
        }
    }
    return units;
}

}  // namespace

ToolbarViewController::ToolbarViewController() : window_(std::make_unique<ToolbarView>()) {
    window_->setWindowTitle(qstring(texts::kToolbarTitle));
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(kSideMargin, 6, kSideMargin, 6);
    auto addButton = [this, layout](const QString& text,
                                    void (ToolbarViewController::*action)(QObject*)) {
        auto* button = new QToolButton(window_.get());
        button->setText(text);
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        QObject::connect(button, &QToolButton::clicked, button,
                         [this, button, action] { (this->*action)(button); });
        layout->addWidget(button);
        return button;
    };
    btnPointer = addButton(qstring(texts::kPointerButton), &ToolbarViewController::onPointerClick);
    btnDraw = addButton(qstring(texts::kDrawButton), &ToolbarViewController::onDrawClick);
    btnErease = addButton(qstring(texts::kEraseButton), &ToolbarViewController::onEreaseClick);
    int width = kToolbarMinimumWidth;
    for (const QAbstractButton* button : {btnPointer.data(), btnDraw.data(), btnErease.data()}) {
        width = std::max(width, button->sizeHint().width() + 2 * kSideMargin);
    }
    width_ = width;
    window_->setFixedSize(width, kToolbarHeight);
}

ToolbarViewController::~ToolbarViewController() = default;

void ToolbarViewController::viewWillAppear() {
    // No title bar nor buttons, not movable by the user, never takes the keyboard focus from
    // the shared window, and stacked above ordinary windows (the modal-panel level). A tool
    // window (a utility window to the window manager), kept out of taskbars and pagers by the
    // overlay.
    window_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                            Qt::WindowStaysOnTopHint);
    const double ratio = window_->devicePixelRatioF();
    window_->setFixedSize(wholePixels(width_, ratio), wholePixels(kToolbarHeight, ratio));
}

void ToolbarViewController::onPointerClick(QObject*) {
    if (auto target = delegate.lock()) {
        target->didSelectTool(kPointerTool);
    }
}

void ToolbarViewController::onDrawClick(QObject*) {
    // Not through didSelectTool: the overlay itself enters drawing, with the same effect.
    auto target = delegate.lock();
    if (auto* overlay = dynamic_cast<RegionSelectorViewController*>(target.get())) {
        overlay->isDrawing = true;
        overlay->enterDrawingMode();
    }
}

void ToolbarViewController::onEreaseClick(QObject*) {
    if (auto target = delegate.lock()) {
        target->didSelectTool(kEraseTool);
    }
}

QWidget* ToolbarViewController::window() const {
    return window_.get();
}

QWidget* ToolbarViewController::view() const {
    return window_.get();
}

}  // namespace marv::shell
