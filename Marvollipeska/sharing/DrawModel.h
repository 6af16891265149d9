#pragma once

#include <memory>
#include <vector>

#include "sharing/DrawStroke.h"

namespace marv::sharing {

// The process's one ordered list of annotation entries: the overlay's drawing view appends, the
// overlay empties it (erase or pointer tool), the capture reads it for every frame. It outlives
// sharing sessions. Every access happens on the main queue, so the list itself has no lock; only
// the creation of the instance is safe against concurrent first use.
class DrawModel {
public:
    // The one instance, created on first use and never destroyed.
    static DrawModel& shared();

    std::vector<std::shared_ptr<const DrawStroke>> strokes;

private:
    DrawModel() = default;
};

}  // namespace marv::sharing
