#pragma once

#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>
#include <QToolButton>

#include <functional>
#include <memory>

namespace marv::shell {

// The status-bar item: an icon in the desktop's system tray when there is one; otherwise a small
// always-on-top button window at the top right of the primary screen stands in for it. Either
// way there is a button to click. Main queue only.
class StatusItem {
public:
    // The fallback's side, in points.
    static constexpr int kButtonSide = 28;

    StatusItem();
    ~StatusItem();

    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    bool hasButton() const { return true; }
    bool usesSystemTray() const { return tray_ != nullptr; }

    // A null icon leaves the button without an image.
    void setImage(const QIcon& image);
    // Runs on: main queue, once per click (left click on the tray icon).
    void setAction(std::function<void()> action);

    // The button's rectangle in global coordinates (top-left origin), for placing the popover.
    QRect buttonGlobalRect() const;

    // The stand-in button window; null when the system tray is used.
    QToolButton* fallbackButton() const { return fallback_.data(); }

private:
    std::unique_ptr<QSystemTrayIcon> tray_;
    QPointer<QToolButton> fallback_;
    std::function<void()> action_;
};

}  // namespace marv::shell
