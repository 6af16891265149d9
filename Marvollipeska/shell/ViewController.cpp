/*
 * Gives each controller a lazily built view and maps that view's show, hide and close events onto
 * its lifecycle hooks through a watcher installed as an event filter. Segues build the destination
 * from this controller's storyboard, or the main one, let the source prepare it, then show it in a
 * window of its own; the destination then holds a shared pointer to itself, which is released
 * after its window closes.
 */
#include "shell/ViewController.h"

#include <QEvent>
#include <QTimer>

#include "shell/ShellTexts.h"
#include "shell/Storyboard.h"
#include "shell/StoryboardSegue.h"

namespace marv::shell {

// Turns the view's show, hide and close events into the controller's appearance calls. A child of
// the view, so it dies with it.
class ViewController::AppearanceWatcher : public QObject {
public:
    AppearanceWatcher(ViewController* controller, QWidget* view)
        : QObject(view), controller_(controller) {}

    // The controller outlives its view's watcher except while it is being destroyed.
    void detach() { controller_ = nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!controller_) {
            // Once detached, events pass through untouched.
            return false;
        }
        switch (event->type()) {
            case QEvent::Show: {
                controller_->viewWillAppear();
                // viewDidAppear once the show has been handled, as a separate main-loop step.
                QPointer<QObject> guard(this);
                // The context object `this` and the guard both drop the call if the watcher dies
                // before the loop turns; controller_ is checked again because detach may come in
                // between.
                QTimer::singleShot(0, this, [this, guard] {
                    if (guard && controller_) {
                        controller_->viewDidAppear();
                    }
                });
                break;
            }
            case QEvent::Hide:
                controller_->viewWillDisappear();
                break;
            case QEvent::Close:
                controller_->viewWillClose();
                // Released from the event loop, never from inside the view's own event.
                if (auto held = std::move(controller_->presented_)) {
                    // The moved-out pointer lives in the copied lambda, so the last reference, and
                    // the controller with it, drops only when the timer fires after this event has
                    // returned.
                    QTimer::singleShot(0, [held] {});
                }
                break;
            default:
                break;
        }
        return false;
    }

private:
    ViewController* controller_;
};

ViewController::~ViewController() {
    if (view_) {
        if (auto* watcher = view_->findChild<AppearanceWatcher*>()) {
            // Detached first so that events sent while the view is being deleted never reach the
            // virtuals of a controller being destroyed.
            watcher->detach();
        }
        delete view_.data();
    }
}

QWidget* ViewController::view() {
    if (!view_) {
        QWidget* view = loadView();
        view_ = view;
        view->installEventFilter(new AppearanceWatcher(this, view));
        viewDidLoad();
    }
    return view_;
}

QWidget* ViewController::window() const {
    return view_ ? view_->window() : nullptr;
}

QWidget* ViewController::loadView() {
    return new QWidget;
}

QString ViewController::title() const {
    return QString::fromUtf8(texts::kProductName.data(),
                             static_cast<int>(texts::kProductName.size()));
}

void ViewController::performSegueWithIdentifier(const std::string& identifier,
                                                ViewController* sender) {
    // A storyboard that is already gone, or was never set, falls back to the main one.
    auto board = storyboard();
    if (!board) {
        board = Storyboard::main();
    }
    auto destination = board->instantiateSegueDestination(identifier);
    if (!destination) {
        return;
    }
    StoryboardSegue segue;
    segue.identifier = identifier;
    segue.sourceController = this;
    segue.destinationController = destination;
    prepareForSegue(segue, sender);
    destination->presentInOwnWindow();
}

void ViewController::presentInOwnWindow() {
    QWidget* widget = view();
    widget->setParent(nullptr);
    widget->setWindowFlags(windowFlags());
    widget->setWindowTitle(title());
    // shared_from_this throws unless the controller is already owned by a shared_ptr.
    presented_ = shared_from_this();
    widget->show();
    widget->raise();
    widget->activateWindow();
}

void ViewController::closeWindow() {
    if (!view_) {
        return;
    }
    // Only a presented window is closed, so that its Close event releases the hold; for an
    // embedded view, the enclosing window is only hidden.
    if (presented_) {
        view_->close();
    } else {
        view_->window()->hide();
    }
}

}  // namespace marv::shell
