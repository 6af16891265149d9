#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "rtc/LayoutManager.h"
#include "rtc/Promise.h"

namespace marv::sharing {

class LocalScreenMedia;

// A conference service's local screen media and the layout manager made with it, with the
// start and stop steps both services share. Owned by its service through shared_ptr; the steps
// that finish later hold it weakly.
// Runs on: the thread that settles the media's start or stop; the stop's teardown on the main
// queue.
class LocalMediaHolder : public std::enable_shared_from_this<LocalMediaHolder> {
public:
    // Makes a new layout manager and a new screen media, initialised and started; resolves with
    // the started media (std::shared_ptr<LocalScreenMedia>) or rejects with the stack's
    // exception. A media it replaces is stopped and destroyed, so its capture does not run on.
    rtc::PromisePtr start(std::uint32_t windowId, bool isWindow, double scaleX, double scaleY);
    // Stops the media; then, on the main queue, takes down the layout manager's views and
    // destroys the media. Resolves at once without media; rejects, keeping the media, when the
    // stop rejects.
    rtc::PromisePtr stop();
    // Stops and destroys the media, if any, and drops the layout manager.
    void release();

    std::shared_ptr<LocalScreenMedia> media() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<LocalScreenMedia> _localMedia;
    rtc::LayoutManagerPtr _layoutManager;
};

}  // namespace marv::sharing
