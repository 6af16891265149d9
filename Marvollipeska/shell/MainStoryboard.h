#pragma once

#include <memory>

namespace marv::shell {

class Storyboard;

// The application's storyboard "Main": the popover's main view controller, the window chooser and
// the region overlay, with the segues "showWindowSelect" and "showRegionSelector".
class MainStoryboard {
public:
    MainStoryboard() = delete;
    static std::shared_ptr<Storyboard> make();
};

}  // namespace marv::shell
