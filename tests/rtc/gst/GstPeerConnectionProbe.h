#pragma once

#include <cstdint>

#include "rtc/gst/GstPeerConnection.h"

namespace marv::rtc::gst {

// What tests do to a connection's webrtcbin that the product never does.
struct GstPeerConnectionProbe {
    // Asks the peer for a keyframe of every video stream it sends us, a picture loss indication
    // over RTCP, as a decoder that lost a picture would. Any thread; does nothing before the
    // peer's video has arrived or once the connection has finished.
    static void requestKeyFrameFromPeer(GstPeerConnection& connection);
    // Steady-clock milliseconds of the last packet the connection's transport received (0 before
    // any), the time the dead-stream rule counts from.
    static std::int64_t lastReceiveMs(const GstPeerConnection& connection);
};

}  // namespace marv::rtc::gst
