#pragma once

#include <memory>
#include <vector>

#include "sharing/DrawStroke.h"

namespace marv::bench {

// A few strokes, as a short annotation leaves them: two polylines with redraw markers between.
inline std::vector<std::shared_ptr<const sharing::DrawStroke>> someStrokes() {
    using sharing::DrawStroke;
    std::vector<std::shared_ptr<const DrawStroke>> strokes;
    for (int run = 0; run < 2; ++run) {
        strokes.push_back(DrawStroke::move({100.0 + run * 400, 100}));
        for (int i = 1; i <= 20; ++i) {
            strokes.push_back(DrawStroke::line({100.0 + run * 400 + i * 15, 100.0 + (i % 5) * 30}));
            strokes.push_back(DrawStroke::redrawMarker());
        }
    }
    return strokes;
}

}  // namespace marv::bench
