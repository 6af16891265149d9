#pragma once

#include <memory>

namespace marv::rtc {

// The media stack's view layout manager, made without a container: this application shows no
// video, so no view is ever added and both teardown steps find nothing to remove. They exist so
// that the owner keeps the stack's teardown order (views first, then the local media) should a
// view ever be attached. Call from the main queue.
class LayoutManager {
public:
    LayoutManager() = default;

    void removeRemoteViews() {}
    void unsetLocalView() {}
};

using LayoutManagerPtr = std::shared_ptr<LayoutManager>;

}  // namespace marv::rtc
