#include "shell/StatusItem.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>

#include <chrono>

#include "platform/WindowServer.h"
#include "shell/ShellTexts.h"

namespace marv::shell {

namespace {
// Space between the fallback button and the screen's edges.
constexpr int kMargin = 4;
// The object name of the window Qt hands to an XEmbed tray for the icon.
constexpr const char* kTrayIconWindowName = "QSystemTrayIconSys";
// How often, and how many times, to look whether the tray has taken the icon in.
constexpr std::chrono::milliseconds kPlaceCheck{100};
constexpr int kPlaceChecks = 100;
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
        // Shown with its image (setImage): a tray icon without one is refused.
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
        tray_->show();
    } else if (fallback_) {
        fallback_->setIcon(image);
    }
}

void StatusItem::setAction(std::function<void()> action) {
    action_ = std::move(action);
}

std::optional<QRect> StatusItem::trayIconRect() const {
    // Qt places an icon that an XEmbed tray took in relative to the tray's socket window, not
    // the screen: the window server knows where the icon's own window is.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() != QLatin1String(kTrayIconWindowName)) {
            continue;
        }
        if (auto bounds = platform::WindowServer::get()->embeddedWindowBounds(widget->winId());
            bounds && bounds->width > 0 && bounds->height > 0) {
            return QRect(static_cast<int>(bounds->x), static_cast<int>(bounds->y),
                         static_cast<int>(bounds->width), static_cast<int>(bounds->height));
        }
    }
    return std::nullopt;
}

bool StatusItem::isPlaced() const {
    return fallback_ || (tray_ && trayIconRect());
}

void StatusItem::whenPlaced(std::function<void()> placed) {
    placeTimer_.reset();
    if (isPlaced()) {
        placed();
        return;
    }
    placeTimer_ = std::make_unique<QTimer>();
    placeTimer_->setInterval(kPlaceCheck);
    auto checks = std::make_shared<int>(0);
    QObject::connect(placeTimer_.get(), &QTimer::timeout, placeTimer_.get(),
                     [this, checks, last = std::make_shared<std::optional<QRect>>(),
                      placed = std::move(placed)] {
                         // Settled: a tray lays its icons out again just after taking one in.
                         const auto now = tray_ ? trayIconRect() : std::nullopt;
                         const bool settled = !tray_ || (now && *now == *last);
                         *last = now;
                         if (isPlaced() && settled) {
                             placeTimer_->stop();
                             placed();
                         } else if (++*checks >= kPlaceChecks) {
                             placeTimer_->stop();
                         }
                     });
    placeTimer_->start();
}

QRect StatusItem::buttonGlobalRect() const {
    if (fallback_) {
        return fallback_->frameGeometry();
    }
    if (tray_) {
        if (auto rect = trayIconRect()) {
            return *rect;
        }
        const QRect rect = tray_->geometry();
        if (rect.isValid()) {
            return rect;
        }
    }
    // A tray that does not say where its icon is: the pointer is on it, having just clicked.
    return QRect(QCursor::pos(), QSize(1, 1));
}

}  // namespace marv::shell
