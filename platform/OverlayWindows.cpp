#include "platform/OverlayWindows.h"

#include <atomic>
#include <stdexcept>
#include <utility>

namespace marv::platform {

namespace {
std::atomic<std::shared_ptr<OverlayWindows>>& slot() {
    // Never destroyed, like the other installed platform services.
    static auto* windows = new std::atomic<std::shared_ptr<OverlayWindows>>{};
    return *windows;
}
}  // namespace

int windowLevelForKey(int key) {
    switch (key) {
        case kBaseWindowLevelKey:
            return kBaseWindowLevel;
        case kFloatingWindowLevelKey:
            return kFloatingWindowLevel;
        case kModalPanelWindowLevelKey:
            return kModalPanelWindowLevel;
        default:
            return kNormalWindowLevel;
    }
}

std::shared_ptr<OverlayWindows> OverlayWindows::get() {
    auto windows = slot().load();
    if (!windows) {
        throw std::logic_error("no overlay windows installed");
    }
    return windows;
}

void OverlayWindows::install(std::shared_ptr<OverlayWindows> windows) {
    slot().store(std::move(windows));
}

}  // namespace marv::platform
