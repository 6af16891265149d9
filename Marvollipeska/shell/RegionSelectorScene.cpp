#include "shell/RegionSelectorScene.h"

namespace marv::shell {

RegionSelectorScene::RegionSelectorScene()
    : regionSelector_(RegionSelectorViewController::create()) {}

std::shared_ptr<RegionSelectorScene> RegionSelectorScene::make() {
    return std::shared_ptr<RegionSelectorScene>(new RegionSelectorScene);
}

void RegionSelectorScene::presentInOwnWindow() {
    regionSelector_->present();
}

}  // namespace marv::shell
