/*
 * Creates the scene together with its overlay controller; presenting the scene hands off to that
 * overlay's own present().
 */
#include "shell/RegionSelectorScene.h"

namespace marv::shell {

std::shared_ptr<RegionSelectorScene> RegionSelectorScene::make() {
    auto scene = std::shared_ptr<RegionSelectorScene>(new RegionSelectorScene);
    scene->regionSelector_ = RegionSelectorViewController::create();
    return scene;
}

void RegionSelectorScene::presentInOwnWindow() {
    regionSelector_->present();
}

}  // namespace marv::shell
