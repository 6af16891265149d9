#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "rtc/LocalMedia.h"
#include "rtc/gst/ElementUnref.h"

namespace marv::rtc::gst {

// One outgoing video path: the local media's encoded frames pushed into appsrc, then payloaded
// into a funnel in front of webrtcbin. Frames arrive on the encoder's thread; keyframe requests
// on a streaming thread of the pipeline.
struct VideoSender {
    std::weak_ptr<LocalMedia> local;
    VideoCodec codec = VideoCodec::VP8;
    ElementRef appsrc;
    ElementRef payloader;
    std::uint64_t sinkId = 0;
    // The codec the peer accepted: only this branch is fed (the others stay idle in the funnel).
    std::atomic<bool> selected = false;
    std::atomic<bool> attached = false;
    // Until a keyframe went out the peer cannot decode anything, so interframes are held back.
    std::atomic<bool> keyFrameSent = false;
    std::atomic<std::int64_t> lastKeyRequestMs = 0;

    // Builds the branch appsrc -> payloader -> funnel inside `bin` (which owns the elements; the
    // sender keeps references) and watches the peer's keyframe requests on it.
    static std::shared_ptr<VideoSender> create(GstBin* bin, GstElement* funnel,
                                               const std::shared_ptr<LocalMedia>& local,
                                               VideoCodec codec, int payloadType, bool selected);
    // States the H.264 stream's level as the one the peer's profile-level-id allows, which the
    // payloader requires of its input once the peer's description is known (nothing for VP8).
    void matchPeerProfileLevel(const std::string& profileLevelId);
    // Asks the local media for a keyframe, at most once per debounce window, while attached.
    void requestKeyFrame();
    // Hands one encoded frame to the pipeline; interframes before the first keyframe are held
    // back (the peer could not decode them) and a keyframe is asked for instead.
    void push(const EncodedVideoFrame& frame);
};

}  // namespace marv::rtc::gst
