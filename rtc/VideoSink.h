#pragma once

#include <optional>

#include "rtc/VideoFormat.h"
#include "rtc/VideoFrame.h"

namespace marv::rtc {

// Where raw video goes (a view of the local or of the remote video). processFrame() may be
// called from any thread, one call at a time.
class VideoSink {
public:
    virtual ~VideoSink() = default;

    // The format the sink wants; nothing means "whatever the producer gives".
    virtual std::optional<VideoFormat> inputFormat() const = 0;
    virtual void processFrame(const VideoFrame& frame) = 0;
    virtual void destroy() {}
};

}  // namespace marv::rtc
