/*
 * Merges rectangles into their bounding box, and passes get() and install() to the shared
 * Installed slot.
 */
#include "platform/Screens.h"

#include <algorithm>
#include <utility>

#include "platform/Installed.h"

namespace marv::platform {

std::optional<WindowBounds> boundingBox(const std::vector<WindowBounds>& rects) {
    std::optional<WindowBounds> box;
    for (const auto& rect : rects) {
        if (!box) {
            box = rect;
            continue;
        }
        // The right and bottom edges use the box's old origin, so they are taken before x and y
        // change. Example: box {0,0,10,10} with rect {5,-5,10,10} gives right 15, bottom 10,
        // origin (0,-5), size 15x15.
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
    return Installed<Screens>::get("screens");
}

void Screens::install(std::shared_ptr<Screens> screens) {
    Installed<Screens>::install(std::move(screens));
}

}  // namespace marv::platform
