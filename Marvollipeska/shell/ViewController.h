#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

namespace marv::shell {

class Storyboard;
class StoryboardSegue;

// A controller of one view, made by a storyboard under an identifier. The view is built on first
// use (loadView, then viewDidLoad) and belongs to this controller; a window or popover that takes
// it in as a child may own it instead (the controller then never deletes it twice). A controller
// shown by a segue sits in a top-level window of its own and keeps itself alive until that window
// closes. Main queue only.
class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    virtual ~ViewController();

    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The view, loading it when needed.
    QWidget* view();
    bool isViewLoaded() const { return !view_.isNull(); }
    // The top-level window that shows the view; null before the view has loaded.
    QWidget* window() const;

    // Makes the destination of the storyboard segue `identifier`, lets this controller prepare
    // it (prepareForSegue) and shows it in a window of its own. An identifier the storyboard
    // does not know is ignored.
    void performSegueWithIdentifier(const std::string& identifier, ViewController* sender);
    virtual void prepareForSegue(const StoryboardSegue& segue, ViewController* sender) {}

    // Shows the view as a top-level window titled title(), with windowFlags(). The controller
    // holds itself until the window closes.
    virtual void presentInOwnWindow();
    // Closes the window that presentInOwnWindow() opened (releasing the hold), or hides the
    // view's window otherwise.
    void closeWindow();

    // Every window of ours carries the product name, so that the window chooser never offers it.
    virtual QString title() const;
    virtual Qt::WindowFlags windowFlags() const { return Qt::Window; }

    // The storyboard that made this controller (set by the storyboard).
    std::shared_ptr<Storyboard> storyboard() const { return storyboard_.lock(); }
    void setStoryboard(std::weak_ptr<Storyboard> storyboard) {
        storyboard_ = std::move(storyboard);
    }

protected:
    ViewController() = default;

    // Builds the view (no parent).
    virtual QWidget* loadView();
    virtual void viewDidLoad() {}
    // Every time the view is about to be shown, and once it has been shown.
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    // The view's window is being closed (by us, the window manager or the user).
    virtual void viewWillClose() {}

private:
    class AppearanceWatcher;
    friend class AppearanceWatcher;

    QPointer<QWidget> view_;
    std::weak_ptr<Storyboard> storyboard_;
    // Set while presented in a window of its own: the window's life keeps the controller alive.
    std::shared_ptr<ViewController> presented_;
};

}  // namespace marv::shell
