#include "shell/CollectionViewItem.h"

#include <QPixmap>
#include <QVBoxLayout>

namespace marv::shell {

namespace {
constexpr int kThumbnailWidth = 160;
constexpr int kThumbnailHeight = 140;
}  // namespace

std::shared_ptr<CollectionViewItem> CollectionViewItem::make() {
    return std::shared_ptr<CollectionViewItem>(new CollectionViewItem);
}

void CollectionViewItem::setWindowItem(std::shared_ptr<WindowItem> item) {
    windowItem_ = std::move(item);
    if (isViewLoaded()) {
        showItem();
    }
}

QWidget* CollectionViewItem::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    imageView = new QLabel(view);
    imageView->setFixedSize(kThumbnailWidth, kThumbnailHeight - 20);
    imageView->setScaledContents(true);
    textField = new QLabel(view);
    textField->setAlignment(Qt::AlignHCenter);
    layout->addWidget(imageView);
    layout->addWidget(textField);
    view->setFixedSize(kThumbnailWidth, kThumbnailHeight);
    // Clicks go to the grid underneath, which owns the selection.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    return view;
}

void CollectionViewItem::viewDidLoad() {
    view()->setAutoFillBackground(true);
    QPalette palette = view()->palette();
    palette.setColor(QPalette::Window, Qt::lightGray);
    view()->setPalette(palette);
    showItem();
}

void CollectionViewItem::showItem() {
    if (windowItem_) {
        imageView->setPixmap(QPixmap::fromImage(windowItem_->_screenShot));
        textField->setText(QString::fromStdString(windowItem_->_title));
    } else {
        imageView->setPixmap(QPixmap());
        textField->setText(QString());
    }
}

}  // namespace marv::shell
