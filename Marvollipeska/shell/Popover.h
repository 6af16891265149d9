#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <memory>

namespace marv::shell {

class ViewController;

// A frameless panel shown just below the status button and holding one view controller's view.
// It closes only when told to (the status button toggles it), never when it loses the focus.
// Main queue only.
class Popover {
public:
    Popover();
    ~Popover();

    Popover(const Popover&) = delete;
    Popover& operator=(const Popover&) = delete;

    std::shared_ptr<ViewController> contentViewController() const { return content_; }
    void setContentViewController(std::shared_ptr<ViewController> controller);

    // Shows the panel with its top edge on the bottom of `anchor` (global coordinates), centred
    // under it and kept on the anchor's screen; above the anchor when there is no room below.
    void showRelativeToRect(const QRect& anchor);
    void performClose();
    bool isShown() const;

    QWidget* window() const { return window_.data(); }

private:
    QPointer<QWidget> window_;
    std::shared_ptr<ViewController> content_;
};

}  // namespace marv::shell
