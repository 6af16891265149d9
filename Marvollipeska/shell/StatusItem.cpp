#include "shell/StatusItem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "shell/ShellTexts.h"

namespace marv::shell {

namespace {
// Space between the fallback button and the screen's edges.
constexpr int kMargin = 4;
}  // namespace

StatusItem::StatusItem() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = std::make_unique<QSystemTrayIcon>();
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Trigger && action_) {
                                 action_();
                             }
                         });
        tray_->show();
        return;
    }
    fallback_ = new QToolButton;
    fallback_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    fallback_->setWindowTitle(QString::fromUtf8(texts::kProductName.data(),
                                                static_cast<int>(texts::kProductName.size())));
    fallback_->setFixedSize(kButtonSide, kButtonSide);
    fallback_->setAutoRaise(true);
    QObject::connect(fallback_, &QToolButton::clicked, fallback_, [this] {
        if (action_) {
            action_();
        }
    });
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        fallback_->move(area.right() - kButtonSide - kMargin + 1, area.top() + kMargin);
    }
    fallback_->show();
}

StatusItem::~StatusItem() {
    delete fallback_.data();
}

void StatusItem::setImage(const QIcon& image) {
    if (tray_) {
        tray_->setIcon(image);
    } else if (fallback_) {
        fallback_->setIcon(image);
    }
}

void StatusItem::setAction(std::function<void()> action) {
    action_ = std::move(action);
}

QRect StatusItem::buttonGlobalRect() const {
    if (fallback_) {
        return fallback_->frameGeometry();
    }
    if (tray_) {
        const QRect rect = tray_->geometry();
        if (rect.isValid()) {
            return rect;
        }
    }
    // A tray that does not say where its icon is: the pointer is on it, having just clicked.
    return QRect(QCursor::pos(), QSize(1, 1));
}

}  // namespace marv::shell
