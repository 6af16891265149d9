#pragma once

#include <gst/gst.h>

#include <memory>
#include <optional>
#include <string>

#include "rtc/MediaCodecs.h"
#include "rtc/RemoteMedia.h"

namespace marv::rtc::gst {

// One RTP stream that webrtcbin receives, read from the caps of its source pad: the encoding the
// peer named and how we take it apart. A stream without depayloader is drained unread.
struct ReceivedStream {
    std::string encoding;
    const char* depayName = nullptr;
    std::optional<AudioCodec> audioCodec;
    std::optional<VideoCodec> videoCodec;
    int clockRate = 90000;

    static ReceivedStream of(GstPad* pad);
};

// Links webrtcbin's source pad of a received stream into `pipeline`: queue, depayloader and an
// appsink whose samples reach `remote` as encoded audio or video, or a fakesink for what the
// remote media cannot decode (H.264 or VP9 video without a decoder, unknown audio).
// Runs on: a media-stack thread (webrtcbin's, as the pad appears; samples on the streaming one).
void linkReceivedStream(GstBin* pipeline, GstPad* pad, ReceivedStream stream,
                        const std::shared_ptr<RemoteMedia>& remote);

}  // namespace marv::rtc::gst
