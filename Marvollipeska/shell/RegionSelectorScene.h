#pragma once

#include <memory>

#include "shell/RegionSelectorViewController.h"
#include "shell/ViewController.h"

namespace marv::shell {

// The storyboard scene of the region overlay: the segue "showRegionSelector" makes it, the
// presenter prepares the overlay it holds, and presenting it shows the overlay's own windows.
class RegionSelectorScene : public ViewController {
public:
    static std::shared_ptr<RegionSelectorScene> make();

    const std::shared_ptr<RegionSelectorViewController>& regionSelector() const {
        return regionSelector_;
    }

    void presentInOwnWindow() override;

private:
    RegionSelectorScene() = default;

    std::shared_ptr<RegionSelectorViewController> regionSelector_;
};

}  // namespace marv::shell
