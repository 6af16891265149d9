#pragma once

#include <QPointer>
#include <memory>

#include "shell/ToolbarDelegate.h"

class QAbstractButton;
class QObject;
class QWidget;

namespace marv::shell {

// The drawing toolbar: a small borderless window with the pointer, draw and erase buttons,
// stacked above ordinary windows. Lives on the main queue.
class ToolbarViewController {
public:
    ToolbarViewController();
    ~ToolbarViewController();

    ToolbarViewController(const ToolbarViewController&) = delete;
    ToolbarViewController& operator=(const ToolbarViewController&) = delete;

    // The overlay, held weakly: once it is gone the buttons do nothing.
    std::weak_ptr<ToolbarDelegate> delegate;

    QPointer<QAbstractButton> btnPointer;
    QPointer<QAbstractButton> btnDraw;
    QPointer<QAbstractButton> btnErease;

    // Styling of the window, and its size in whole pixels at the scale factor; the overlay calls
    // it before showing the toolbar.
    void viewWillAppear();

    // Runs on: main queue.
    void onPointerClick(QObject* sender);
    void onDrawClick(QObject* sender);
    void onEreaseClick(QObject* sender);

    // The toolbar window (a top-level widget) and its content view.
    QWidget* window() const;
    QWidget* view() const;

private:
    std::unique_ptr<QWidget> window_;
    // Wide enough for the widest label, in units of the scale factor.
    int width_ = 0;
};

}  // namespace marv::shell
