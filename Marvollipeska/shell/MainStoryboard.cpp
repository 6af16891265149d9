#include "shell/MainStoryboard.h"

#include "shell/MainWindowViewController.h"
#include "shell/RegionSelectorScene.h"
#include "shell/SelectWindowViewController.h"
#include "shell/Storyboard.h"

namespace marv::shell {

std::shared_ptr<Storyboard> MainStoryboard::make() {
    auto storyboard = std::make_shared<Storyboard>();
    storyboard->addController(Storyboard::kMainWindowViewController,
                              [] { return MainWindowViewController::make(); });
    storyboard->addController(Storyboard::kSelectWindowViewController,
                              [] { return SelectWindowViewController::make(); });
    storyboard->addController(Storyboard::kRegionSelectorViewController,
                              [] { return RegionSelectorScene::make(); });
    storyboard->addSegue(Storyboard::kShowWindowSelect, Storyboard::kSelectWindowViewController);
    storyboard->addSegue(Storyboard::kShowRegionSelector,
                         Storyboard::kRegionSelectorViewController);
    return storyboard;
}

}  // namespace marv::shell
