#pragma once

#include <gst/gst.h>

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/LocalMedia.h"
#include "rtc/MediaCodecs.h"
#include "rtc/RemoteMedia.h"
#include "rtc/Stream.h"

namespace marv::rtc::gst {

struct VideoSender;

// The audio and video m-lines of one webrtcbin: a transceiver per stream, in stream order; per
// sending video stream one VideoSender branch per codec we can payload, of which the codec the
// peer accepts is fed once connected; the received RTP streams linked to the remote media.
// Audio is only ever received (the screen media has none, and peers expect none).
//
// Ownership: belongs to the connection; holds references on webrtcbin and the first video
// transceiver; the elements it adds belong to the pipeline.
// Runs on: a media-stack thread (the connection's event thread; received pads on webrtcbin's).
class MediaTransceivers {
public:
    explicit MediaTransceivers(GstElement* webrtc);
    ~MediaTransceivers();
    MediaTransceivers(const MediaTransceivers&) = delete;
    MediaTransceivers& operator=(const MediaTransceivers&) = delete;

    // Before the pipeline plays: the first offer must carry every m-line.
    void add(GstBin* pipeline, const std::vector<std::shared_ptr<Stream>>& streams);
    // Feeds the chosen codec's branch from the local media, or stops feeding it.
    void startSending();
    void stopSending();
    // Picks the codec and payload number we send by the peer's description; when the peer
    // offers, also narrows our answer to that codec under the peer's payload number.
    void selectVideoCodec(const std::string& remoteSdp, bool remoteOffers);
    // On webrtcbin's thread: links a received RTP stream to its depayloader and our decoder.
    void linkReceived(GstBin* pipeline, GstPad* pad);

private:
    void addVideoSender(GstBin* pipeline, const std::shared_ptr<LocalMedia>& local);
    void addReceiveOnly(bool audio);
    // The codecs of the local media that we can payload, in its preference order.
    static std::vector<VideoCodec> sendableCodecs(const LocalMedia& local);
    // The video codecs the remote media decodes, in its preference order; VP8 when none.
    std::vector<VideoCodec> receivableCodecs() const;

    GstElement* const webrtc_;
    // Set while the m-lines are added, read-only afterwards.
    std::shared_ptr<RemoteMedia> remoteVideo_;
    std::shared_ptr<RemoteMedia> remoteAudio_;

    std::mutex mutex_;
    std::vector<std::shared_ptr<VideoSender>> videoSenders_;
    // The first video transceiver, whose codec preferences write the m-line.
    GstWebRTCRTPTransceiver* videoTransceiver_ = nullptr;
};

}  // namespace marv::rtc::gst
