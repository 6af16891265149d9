/*
 * Maps reported level keys to window levels, and passes get() and install() to the shared
 * Installed slot.
 */
#include "platform/OverlayWindows.h"

#include <utility>

#include "platform/Installed.h"

namespace marv::platform {

int windowLevelForKey(int key) {
    switch (key) {
        case kBaseWindowLevelKey:
            return kBaseWindowLevel;
        case kFloatingWindowLevelKey:
            return kFloatingWindowLevel;
        case kModalPanelWindowLevelKey:
            return kModalPanelWindowLevel;
        // Example: key 4 (the normal key) and an unlisted key such as 7 both fall through to here
        // and give level 0.
        default:
            return kNormalWindowLevel;
    }
}

std::shared_ptr<OverlayWindows> OverlayWindows::get() {
    return Installed<OverlayWindows>::get("overlay windows");
}

void OverlayWindows::install(std::shared_ptr<OverlayWindows> windows) {
    Installed<OverlayWindows>::install(std::move(windows));
}

}  // namespace marv::platform
