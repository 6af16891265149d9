#pragma once

#include <QLabel>
#include <QPointer>

#include <memory>

#include "shell/ViewController.h"
#include "shell/WindowItem.h"

namespace marv::shell {

// One cell of the window chooser's grid: a thumbnail above its title.
class CollectionViewItem : public ViewController {
public:
    static std::shared_ptr<CollectionViewItem> make();

    std::shared_ptr<WindowItem> windowItem() const { return windowItem_; }
    // Updates the views when they are loaded (the title empty and no image for none).
    void setWindowItem(std::shared_ptr<WindowItem> item);

    QPointer<QLabel> imageView;
    QPointer<QLabel> textField;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    CollectionViewItem() = default;
    void showItem();

    std::shared_ptr<WindowItem> windowItem_;
};

}  // namespace marv::shell
