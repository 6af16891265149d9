#include "platform/Screens.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>

namespace marv::platform {

namespace {
std::atomic<std::shared_ptr<Screens>>& slot() {
    // Never destroyed, like the other installed platform services.
    static auto* screens = new std::atomic<std::shared_ptr<Screens>>{};
    return *screens;
}
}  // namespace

std::optional<WindowBounds> boundingBox(const std::vector<WindowBounds>& rects) {
    std::optional<WindowBounds> box;
    for (const auto& rect : rects) {
        if (!box) {
            box = rect;
            continue;
        }
        const double right = std::max(box->x + box->width, rect.x + rect.width);
        const double bottom = std::max(box->y + box->height, rect.y + rect.height);
        box->x = std::min(box->x, rect.x);
        box->y = std::min(box->y, rect.y);
        box->width = right - box->x;
        box->height = bottom - box->y;
    }
    return box;
}

std::shared_ptr<Screens> Screens::get() {
    auto screens = slot().load();
    if (!screens) {
        throw std::logic_error("no screens installed");
    }
    return screens;
}

void Screens::install(std::shared_ptr<Screens> screens) {
    slot().store(std::move(screens));
}

}  // namespace marv::platform
