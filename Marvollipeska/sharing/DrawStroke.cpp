/*
 * Builds the three forms of annotation entry, each as a fresh shared object. A redraw marker
 * leaves toPoint, isMove and isLine absent, and readers treat absent as not true.
 */
#include "sharing/DrawStroke.h"

namespace marv::sharing {

std::shared_ptr<DrawStroke> DrawStroke::move(Point point) {
    auto stroke = std::make_shared<DrawStroke>();
    stroke->toPoint = point;
    stroke->isMove = true;
    stroke->isLine = false;
    return stroke;
}

std::shared_ptr<DrawStroke> DrawStroke::line(Point point) {
    auto stroke = std::make_shared<DrawStroke>();
    stroke->toPoint = point;
    stroke->isMove = false;
    stroke->isLine = true;
    return stroke;
}

std::shared_ptr<DrawStroke> DrawStroke::redrawMarker() {
    auto stroke = std::make_shared<DrawStroke>();
    stroke->isDraw = true;
    return stroke;
}

}  // namespace marv::sharing
