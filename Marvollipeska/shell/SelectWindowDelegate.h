#pragma once

#include <memory>

#include "shell/WindowItem.h"

namespace marv::shell {

// Receives the window chooser's choice.
class SelectWindowDelegate {
public:
    virtual ~SelectWindowDelegate() = default;

    // `item` is never null from the chooser; null asks the receiver to quit.
    // Runs on: main queue.
    virtual void didSelectWindow(std::shared_ptr<WindowItem> item) = 0;
    // The chooser closed without handing anything over (the window manager's close, Escape).
    // Runs on: main queue.
    virtual void selectWindowDidCancel() {}
};

}  // namespace marv::shell
