#pragma once

#include <memory>
#include <optional>

namespace marv::sharing {

// One entry of the annotation list. Three forms occur: a move (toPoint, isMove true, isLine
// false), a line (toPoint, isMove false, isLine true) and a redraw marker (isDraw true only).
// An entry is filled before it is appended and never changed afterwards. Readers test each flag
// for a present true value: absent counts as not true.
class DrawStroke {
public:
    // Pixels of the shared area: origin at its bottom-left corner, x to the right, y upwards.
    struct Point {
        double x = 0;
        double y = 0;

        bool operator==(const Point&) const = default;
    };

    std::optional<Point> toPoint;
    std::optional<bool> isMove;
    std::optional<bool> isLine;
    std::optional<bool> isDraw;

    static std::shared_ptr<DrawStroke> move(Point point);
    static std::shared_ptr<DrawStroke> line(Point point);
    static std::shared_ptr<DrawStroke> redrawMarker();
};

}  // namespace marv::sharing
