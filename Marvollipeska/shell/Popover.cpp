/*
 * Builds one frameless, always-on-top tool window that holds the view of whichever controller is
 * set as its content, inside a vertical layout with an 8-pixel margin. Showing places the window
 * against an anchor rectangle and clamps it inside the available area of the anchor's screen.
 * Closing only hides the window, so the window and its content survive from one showing to the
 * next.
 */
#include "shell/Popover.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "shell/ShellTexts.h"
#include "shell/ViewController.h"

namespace marv::shell {

Popover::Popover() : window_(new QWidget) {
    window_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window_->setWindowTitle(QString::fromUtf8(texts::kProductName.data(),
                                              static_cast<int>(texts::kProductName.size())));
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(8, 8, 8, 8);
}

Popover::~Popover() {
    // The content's view goes with the window; the controller sees it gone through its QPointer.
    delete window_.data();
}

void Popover::setContentViewController(std::shared_ptr<ViewController> controller) {
    // The old view is unparented only if it was loaded, so swapping content never forces a view to
    // load; unparenting takes it out of the layout before the new view is added.
    if (content_ && content_->isViewLoaded()) {
        content_->view()->setParent(nullptr);
    }
    content_ = std::move(controller);
    if (content_) {
        window_->layout()->addWidget(content_->view());
    }
}

void Popover::showRelativeToRect(const QRect& anchor) {
    window_->adjustSize();
    const QSize size = window_->sizeHint().expandedTo(window_->minimumSizeHint());
    // Centred under the anchor and just below it, because QRect::bottom is inclusive: an anchor
    // centred at x 500 and a panel 200 wide give a left edge of 400.
    QPoint topLeft(anchor.center().x() - size.width() / 2, anchor.bottom() + 1);
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen) {
        const QRect area = screen->availableGeometry();
        // A tray along the bottom edge: the panel opens above the button instead.
        if (topLeft.y() + size.height() - 1 > area.bottom() &&
            anchor.top() - size.height() >= area.top()) {
            topLeft.setY(anchor.top() - size.height());
        }
        // Right and bottom are inclusive, so right minus width plus one is the last left edge that
        // fits: an area spanning 0..1919 with a panel 300 wide gives 1620.
        topLeft.setX(std::clamp(topLeft.x(), area.left(), area.right() - size.width() + 1));
        topLeft.setY(std::clamp(topLeft.y(), area.top(), area.bottom() - size.height() + 1));
    }
    window_->move(topLeft);
    window_->show();
    window_->raise();
}

void Popover::performClose() {
    window_->hide();
}

bool Popover::isShown() const {
    return window_ && window_->isVisible();
}

}  // namespace marv::shell
