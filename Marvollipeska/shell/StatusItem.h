#pragma once

#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>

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
    // True once the button's place on the screen is known: a tray takes a moment to take the
    // icon in.
    bool isPlaced() const;
    // Runs `placed` once isPlaced() holds and the place has stayed the same for one look,
    // looking every 100 ms for at most 10 s; a later call replaces an earlier one.
    // Runs on: main queue.
    void whenPlaced(std::function<void()> placed);

    // The stand-in button window; null when the system tray is used.
    QToolButton* fallbackButton() const { return fallback_.data(); }

private:
    // Where the tray shows the icon, once it does.
    std::optional<QRect> trayIconRect() const;

    std::unique_ptr<QSystemTrayIcon> tray_;
    QPointer<QToolButton> fallback_;
    std::function<void()> action_;
    std::unique_ptr<QTimer> placeTimer_;
};

}  // namespace marv::shell
