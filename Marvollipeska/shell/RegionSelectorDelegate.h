#pragma once

namespace marv::shell {

// The owner of a sharing session, as the region overlay sees it.
class RegionSelectorDelegate {
public:
    virtual ~RegionSelectorDelegate() = default;

    // Ends the sharing session: the shared window has left the screen. The overlay calls it on
    // every tracking tick until it is closed, so the session's owner must ignore repeats.
    // Runs on: main queue.
    virtual void endScreenSharing() = 0;
};

}  // namespace marv::shell
