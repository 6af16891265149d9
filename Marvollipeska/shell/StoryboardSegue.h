#pragma once

#include <memory>
#include <string>

namespace marv::shell {

class ViewController;

// One run of a storyboard segue: the source that performs it and the destination controller that
// the storyboard made for it.
class StoryboardSegue {
public:
    std::string identifier;
    ViewController* sourceController = nullptr;
    std::shared_ptr<ViewController> destinationController;
};

}  // namespace marv::shell
