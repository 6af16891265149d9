#pragma once

#include "rtc/MediaCodecs.h"

namespace marv::rtc {

// A recorder of one encoded video branch. Recorders are made deactivated and drop everything
// until activated; nothing in the application activates them.
// write() may be called from any thread, one call at a time.
class VideoRecorder {
public:
    virtual ~VideoRecorder() = default;

    virtual bool active() const = 0;
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    virtual void write(const EncodedVideoFrame& frame) = 0;
    virtual void destroy() { deactivate(); }
};

}  // namespace marv::rtc
