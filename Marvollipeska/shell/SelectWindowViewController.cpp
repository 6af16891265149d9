/*
 * Builds the window chooser's widgets, lists the on-screen windows from the window server, keeps
 * those worth sharing as thumbnailed items, and shows one grid cell per item. A grid click, the
 * desktop button or a finished browser relisting ends in a call on the weak delegate. The flag
 * `handedOver_` keeps the close that follows a choice from also reporting a cancel. `loading`
 * keeps a selection and a pending browser relisting from overlapping. `windows` stays empty until
 * the first listing.
 */
#include "shell/SelectWindowViewController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QShortcut>
#include <QVBoxLayout>

#include <chrono>

#include "platform/DesktopServices.h"
#include "platform/MainQueue.h"
#include "shell/ShellTexts.h"
#include "shell/TextConversion.h"

namespace marv::shell {

namespace {

// Cell size in pixels. Each grid slot adds kSpacing to both sides, so a slot is 180 x 160.
constexpr int kItemWidth = 160;
constexpr int kItemHeight = 140;
constexpr int kInsetVertical = 10;
constexpr int kInsetHorizontal = 20;
constexpr int kSpacing = 20;
// Windows no larger than this on either side are not worth sharing.
constexpr float kMinimumSide = 500;
// Time the browser takes to put up its window before the list is read again.
constexpr std::chrono::milliseconds kBrowserDelay{500};

// The window server's BGRA pixels as a 160 x 140 thumbnail of our own.
QImage thumbnail(const platform::WindowImage& image) {
    // Wraps the window server's buffer without copying it; stride is bytes per row and can exceed
    // width * 4. The scaled image returned below owns its own pixels, so it outlives image.data.
    QImage view(image.data, image.width, image.height, static_cast<qsizetype>(image.stride),
                QImage::Format_RGB32);
    // IgnoreAspectRatio stretches the picture: a 1000 x 500 window also becomes 160 x 140, with no
    // letterboxing.
    return view.scaled(kItemWidth, kItemHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

// Uses new because the constructor is private and std::make_shared cannot reach it.
std::shared_ptr<SelectWindowViewController> SelectWindowViewController::make() {
    return std::shared_ptr<SelectWindowViewController>(new SelectWindowViewController);
}

QString SelectWindowViewController::title() const {
    return ViewController::title() + QStringLiteral(" - Share");
}

Qt::WindowFlags SelectWindowViewController::windowFlags() const {
    // A title bar without close, minimise or zoom buttons, floating above normal windows.
    return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint;
}

QWidget* SelectWindowViewController::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    lblError = new QLabel(qstring(texts::kChooserError), view);
    lblError->setWordWrap(true);
    collectionView = new QListWidget(view);
    auto* buttons = new QHBoxLayout;
    btnRefresh = new QPushButton(qstring(texts::kRefreshButton), view);
    btnShareDesktop = new QPushButton(qstring(texts::kShareDesktopButton), view);
    btnOpenBrowser = new QPushButton(qstring(texts::kOpenBrowserButton), view);
    buttons->addWidget(btnRefresh);
    buttons->addWidget(btnShareDesktop);
    buttons->addWidget(btnOpenBrowser);
    layout->addWidget(lblError);
    layout->addWidget(collectionView, 1);
    layout->addLayout(buttons);
    view->resize(760, 560);

    // The widgets are the view's; the controller outlives them unless it is being destroyed,
    // and then the view goes with it.
    QObject::connect(btnRefresh, &QPushButton::clicked, view, [this] { refreshWindows(); });
    QObject::connect(btnShareDesktop, &QPushButton::clicked, view, [this] { shareDesktop(); });
    QObject::connect(btnOpenBrowser, &QPushButton::clicked, view, [this] { openBrowser(); });
    // A row number indexes `windows` directly because reloadData adds one row per item, in the
    // same order.
    QObject::connect(collectionView, &QListWidget::itemClicked, view,
                     [this](QListWidgetItem* item) { selectWindow(collectionView->row(item)); });
    // Escape closes the chooser like the window manager's close does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), view);
    QObject::connect(escape, &QShortcut::activated, view, [this] { closeWindow(); });
    return view;
}

// Order matters: lblError must exist and be hidden before listWindows, which may show it.
// `windows` must be filled before reloadData builds the cells.
void SelectWindowViewController::viewDidLoad() {
    lblError->hide();
    listWindows();
    setupCollectionView();
    reloadData();
}

void SelectWindowViewController::viewWillAppear() {
    // Our application in front, above whatever the user was doing.
    if (QWidget* window = this->window()) {
        window->raise();
        window->activateWindow();
    }
}

// Sends the cancel at most once. After a choice or an earlier cancel the flag is already set, so a
// later close stays silent.
void SelectWindowViewController::viewWillClose() {
    if (handedOver_) {
        return;
    }
    handedOver_ = true;
    // The delegate is held weakly; if it is gone, nobody is told.
    if (auto receiver = delegate.lock()) {
        receiver->selectWindowDidCancel();
    }
}

void SelectWindowViewController::setupCollectionView() {
    collectionView->setViewMode(QListView::IconMode);
    collectionView->setFlow(QListView::LeftToRight);
    collectionView->setWrapping(true);
    collectionView->setResizeMode(QListView::Adjust);
    collectionView->setMovement(QListView::Static);
    collectionView->setGridSize(QSize(kItemWidth + kSpacing, kItemHeight + kSpacing));
    collectionView->setSpacing(0);
    // The section insets.
    collectionView->setStyleSheet(
        QStringLiteral("QListWidget { background: black; padding: %1px %2px; }")
            .arg(kInsetVertical)
            .arg(kInsetHorizontal));
    collectionView->setSelectionMode(QAbstractItemView::SingleSelection);
}

// Builds the new list aside and assigns it at the end. After the first listing `windows` holds a
// vector, possibly an empty one.
void SelectWindowViewController::listWindows() {
    std::vector<std::shared_ptr<WindowItem>> list;
    const auto entries = platform::WindowServer::get()->windowList(
        {.onScreenOnly = true, .excludeDesktopElements = true});
    for (const auto& entry : entries) {
        addWindowItem(entry, list);
    }
    windows = std::move(list);
}

void SelectWindowViewController::addWindowItem(const platform::WindowInfo& entry,
                                               std::vector<std::shared_ptr<WindowItem>>& list) {
    std::string title(texts::kUntitledWindow);
    // The owner test comes first, so window-server and dock entries never reveal the error label.
    if (entry.ownerName &&
        (*entry.ownerName == texts::kWindowServerOwner || *entry.ownerName == texts::kDockOwner)) {
        return;
    }
    if (entry.title) {
        title = *entry.title;
    } else if (lblError) {
        // Shown as soon as one listed window has no title, before the size test.
        lblError->show();
    }
    // Both sides must exceed 500: an 800 x 500 window is dropped and a 501 x 501 one is kept. The
    // negated form also drops a NaN size.
    if (!(static_cast<float>(entry.bounds.width) > kMinimumSide &&
          static_cast<float>(entry.bounds.height) > kMinimumSide)) {
        return;
    }
    // Case-sensitive substring match on the title, which hides our own windows.
    if (title.find(texts::kProductName) != std::string::npos) {
        return;
    }
    // The capture happens last, so windows already rejected are never captured.
    auto image = platform::WindowServer::get()->windowImage(entry.number);
    // A failed or empty capture drops the window rather than showing a blank cell.
    if (!image || image->width <= 0 || image->height <= 0 || !image->data) {
        return;
    }
    auto item = std::make_shared<WindowItem>();
    item->_windowId = entry.number;
    item->_title = std::move(title);
    item->_screenShot = thumbnail(*image);
    item->_isWindow = true;
    list.push_back(std::move(item));
}

// Without a loaded view there is nothing to fill. The widget rows and cells_ are cleared together
// so that the cells match the rows.
void SelectWindowViewController::reloadData() {
    if (!collectionView) {
        return;
    }
    collectionView->clear();
    cells_.clear();
    if (!windows) {
        return;
    }
    for (const auto& windowItem : *windows) {
        auto cell = CollectionViewItem::make();
        cell->setWindowItem(windowItem);
        auto* row = new QListWidgetItem(collectionView);
        row->setSizeHint(QSize(kItemWidth, kItemHeight));
        // The row shows the cell's view, and cells_ keeps the cell object alive alongside it.
        collectionView->setItemWidget(row, cell->view());
        cells_.push_back(std::move(cell));
    }
}

void SelectWindowViewController::selectWindow(int index) {
    // Ignores clicks while a delegate call is running or while openBrowser waits for its
    // relisting.
    if (loading) {
        return;
    }
    loading = true;
    std::shared_ptr<WindowItem> chosen;
    // An index of -1 or one past the list, from a stale grid, yields no choice and hands nothing
    // over.
    if (windows && index >= 0 && static_cast<std::size_t>(index) < windows->size()) {
        chosen = (*windows)[static_cast<std::size_t>(index)];
    }
    // The grid only offers listed windows; a stale index hands nothing over.
    if (chosen) {
        // Set before the delegate call so that the close during or after it does not also send a
        // cancel.
        handedOver_ = true;
        if (auto receiver = delegate.lock()) {
            receiver->didSelectWindow(chosen);
        }
        closeWindow();
    }
    loading = false;
}

// Window id 0 with _isWindow false stands for the whole desktop. Unlike selectWindow, this does
// not check `loading`, and it clears the flag afterwards.
void SelectWindowViewController::shareDesktop() {
    auto item = std::make_shared<WindowItem>();
    item->_windowId = 0;
    item->_title = std::string(texts::kDesktopTitle);
    item->_isWindow = false;
    handedOver_ = true;
    if (auto receiver = delegate.lock()) {
        receiver->didSelectWindow(item);
    }
    closeWindow();
    loading = false;
}

// Reads the window server again and rebuilds every cell, so the current selection is lost.
void SelectWindowViewController::refreshWindows() {
    listWindows();
    reloadData();
}

void SelectWindowViewController::openBrowser() {
    if (loading) {
        return;
    }
    loading = true;
    // If the page cannot be opened, `loading` is released at once and no relisting is scheduled.
    if (!platform::DesktopServices::get()->openUrl(std::string(texts::kBrowserPage))) {
        loading = false;
        return;
    }
    // A timer, not a pause: the user interface stays alive while the browser starts; `loading`
    // holds off other requests until the list has been read again.
    std::weak_ptr<ViewController> weak = weak_from_this();
    // A repeating timer stopped on its first tick acts as a one-shot delay. The weak pointer turns
    // the tick into a no-op once the chooser is destroyed. The cast is valid because `weak` came
    // from this controller.
    relistTimer_ = platform::MainQueue::main().scheduleRepeating(kBrowserDelay, [weak] {
        auto self = std::static_pointer_cast<SelectWindowViewController>(weak.lock());
        if (!self) {
            return;
        }
        // Stopped before refreshing so that the work runs only once.
        if (self->relistTimer_) {
            self->relistTimer_->invalidate();
            self->relistTimer_.reset();
        }
        self->refreshWindows();
        // Cleared only after the relisting, so clicks between the button press and the tick are
        // ignored.
        self->loading = false;
    });
}

}  // namespace marv::shell
