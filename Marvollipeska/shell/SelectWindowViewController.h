#pragma once

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>
#include <vector>

#include "platform/Timer.h"
#include "platform/WindowServer.h"
#include "shell/CollectionViewItem.h"
#include "shell/SelectWindowDelegate.h"
#include "shell/ViewController.h"
#include "shell/WindowItem.h"

namespace marv::shell {

// The window chooser: a grid of the on-screen windows worth sharing, a button for the whole
// desktop, one to list again, and one that opens a page in the default browser (and lists again,
// so that the browser window can be chosen). Floats above normal windows without a close button;
// it ends when a choice has been handed over, or when it is closed all the same (the window
// manager's close, Escape), which the delegate hears as a cancel. Main queue only.
class SelectWindowViewController : public ViewController {
public:
    static std::shared_ptr<SelectWindowViewController> make();

    QPointer<QListWidget> collectionView;
    QPointer<QLabel> lblError;
    QPointer<QPushButton> btnRefresh;
    QPointer<QPushButton> btnShareDesktop;
    QPointer<QPushButton> btnOpenBrowser;

    std::weak_ptr<SelectWindowDelegate> delegate;
    // The listed windows in window-list order; none until the view has loaded.
    std::optional<std::vector<std::shared_ptr<WindowItem>>> windows;
    // True while a selection or the browser button is being handled.
    bool loading = false;

    // Hands the window at `index` of `windows` to the delegate and closes the chooser; ignored
    // while `loading`.
    void selectWindow(int index);
    void shareDesktop();
    void refreshWindows();
    void openBrowser();

    // Filters one window-list entry and, when it is worth offering, appends its item.
    void addWindowItem(const platform::WindowInfo& entry,
                       std::vector<std::shared_ptr<WindowItem>>& list);
    void setupCollectionView();

    QString title() const override;
    Qt::WindowFlags windowFlags() const override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewWillClose() override;

private:
    SelectWindowViewController() = default;
    void listWindows();
    void reloadData();

    // The cells of the grid, one per listed window.
    std::vector<std::shared_ptr<CollectionViewItem>> cells_;
    std::shared_ptr<platform::Timer> relistTimer_;
    // A choice went to the delegate (or a cancel did): the closing that follows says nothing.
    bool handedOver_ = false;
};

}  // namespace marv::shell
