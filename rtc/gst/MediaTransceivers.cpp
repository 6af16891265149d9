#include "rtc/gst/MediaTransceivers.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "rtc/AudioStream.h"
#include "rtc/ConnectionTexts.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"
#include "rtc/VideoStream.h"
#include "rtc/gst/GstGlue.h"
#include "rtc/gst/ReceivedStream.h"
#include "rtc/gst/SdpVideoCodecs.h"
#include "rtc/gst/VideoSender.h"

namespace marv::rtc::gst {

namespace T = ConnectionTexts;

namespace {

// What we can receive on an audio m-line. Opus must state two channels as a string, or Chromium
// rejects the m-line without a word.
constexpr const char* kAudioReceiveCaps =
    "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
    "encoding-params=(string)2;"
    "application/x-rtp,media=audio,encoding-name=G722,payload=9,clock-rate=8000;"
    "application/x-rtp,media=audio,encoding-name=PCMU,payload=0,clock-rate=8000;"
    "application/x-rtp,media=audio,encoding-name=PCMA,payload=8,clock-rate=8000";

}  // namespace

MediaTransceivers::MediaTransceivers(GstElement* webrtc)
    : webrtc_(GST_ELEMENT(gst_object_ref(webrtc))) {}

MediaTransceivers::~MediaTransceivers() {
    if (videoTransceiver_) {
        gst_object_unref(videoTransceiver_);
    }
    gst_object_unref(webrtc_);
}

void MediaTransceivers::add(GstBin* pipeline, const std::vector<std::shared_ptr<Stream>>& streams) {
    for (const auto& stream : streams) {
        if (stream->kind() == Stream::Kind::Audio) {
            const auto& audio = static_cast<AudioStream&>(*stream);
            if (!remoteAudio_) {
                remoteAudio_ = audio.remoteMedia();
            }
            // The stack sends no audio: the screen media has none, and peers expect none.
            addReceiveOnly(true);
        } else if (stream->kind() == Stream::Kind::Video) {
            const auto& video = static_cast<VideoStream&>(*stream);
            if (!remoteVideo_) {
                remoteVideo_ = video.remoteMedia();
            }
            const auto& local = video.localMedia();
            if (local && !local->videoDisabled() && !sendableCodecs(*local).empty()) {
                addVideoSender(pipeline, local);
            } else {
                addReceiveOnly(false);
            }
        }
    }
}

void MediaTransceivers::addReceiveOnly(bool audio) {
    std::string capsText = kAudioReceiveCaps;
    if (!audio) {
        capsText = videoOfferCaps(receivableCodecs());
    }
    GstCaps* caps = gst_caps_from_string(capsText.c_str());
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                          caps, &transceiver);
    gst_caps_unref(caps);
    if (!transceiver) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (!audio && !videoTransceiver_) {
        videoTransceiver_ = transceiver;
    } else {
        gst_object_unref(transceiver);
    }
}

std::vector<VideoCodec> MediaTransceivers::receivableCodecs() const {
    std::vector<VideoCodec> codecs;
    if (remoteVideo_) {
        for (auto codec : remoteVideo_->videoDecoderCodecs()) {
            if (codec == VideoCodec::VP8 || codec == VideoCodec::H264) {
                codecs.push_back(codec);
            }
        }
    }
    if (codecs.empty()) {
        codecs.push_back(VideoCodec::VP8);
    }
    return codecs;
}

std::vector<VideoCodec> MediaTransceivers::sendableCodecs(const LocalMedia& local) {
    std::vector<VideoCodec> codecs;
    for (auto codec : local.videoEncoderCodecs()) {
        if (codec == VideoCodec::VP8 || codec == VideoCodec::H264) {
            codecs.push_back(codec);
        }
    }
    return codecs;
}

void MediaTransceivers::addVideoSender(GstBin* pipeline, const std::shared_ptr<LocalMedia>& local) {
    // One branch per codec we can send, appsrc -> payloader, all into a funnel in front of the
    // one webrtcbin pad: the m-line offers every codec, and once the peer's description names
    // the one it accepts, only that branch is fed. The idle branches never push, so the caps
    // that reach webrtcbin are those of the chosen payloader.
    GstElement* funnel = makeElement("funnel");
    gst_bin_add(pipeline, funnel);
    const auto codecs = sendableCodecs(*local);
    std::vector<std::shared_ptr<VideoSender>> senders;
    int payloadType = kFirstVideoPayloadType;
    for (auto codec : codecs) {
        // Until a description says otherwise, the preferred codec is the one sent.
        auto sender =
            VideoSender::create(pipeline, funnel, local, codec, payloadType++, senders.empty());
        senders.push_back(sender);
    }
    GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
    GstPad* source = gst_element_get_static_pad(funnel, "src");
    const bool linked = sink && gst_pad_link(source, sink) == GST_PAD_LINK_OK;
    // The offer is written before any buffer has set caps on the pad, so the codecs are stated.
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    if (linked) {
        g_object_get(sink, "transceiver", &transceiver, nullptr);
    }
    gst_object_unref(source);
    if (sink) {
        gst_object_unref(sink);
    }
    if (!linked) {
        throw Exception(std::string(T::kVideoPathNotLinked));
    }
    if (transceiver) {
        GstCaps* caps = gst_caps_from_string(videoOfferCaps(codecs).c_str());
        g_object_set(transceiver, "codec-preferences", caps, "direction",
                     GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
        gst_caps_unref(caps);
    }
    std::lock_guard lock(mutex_);
    if (!videoTransceiver_) {
        videoTransceiver_ = transceiver;
    } else if (transceiver) {
        gst_object_unref(transceiver);
    }
    videoSenders_.insert(videoSenders_.end(), senders.begin(), senders.end());
}

void MediaTransceivers::startSending() {
    std::vector<std::shared_ptr<VideoSender>> senders;
    {
        std::lock_guard lock(mutex_);
        senders = videoSenders_;
    }
    for (const auto& sender : senders) {
        auto local = sender->local.lock();
        if (!local || !sender->selected || sender->attached) {
            continue;
        }
        sender->attached = true;
        const std::weak_ptr<VideoSender> weakSender = sender;
        sender->sinkId =
            local->addEncodedVideoSink(sender->codec, [weakSender](const EncodedVideoFrame& frame) {
                if (auto s = weakSender.lock()) {
                    s->push(frame);
                }
            });
        // Other connections may already hold sinks of this codec, so ask for a fresh keyframe.
        local->requestKeyFrame(sender->codec);
    }
}

void MediaTransceivers::stopSending() {
    std::vector<std::shared_ptr<VideoSender>> senders;
    {
        std::lock_guard lock(mutex_);
        senders = videoSenders_;
    }
    for (const auto& sender : senders) {
        if (!sender->attached) {
            continue;
        }
        sender->attached = false;
        if (auto local = sender->local.lock()) {
            local->removeEncodedVideoSink(sender->sinkId);
        }
    }
}

void MediaTransceivers::selectVideoCodec(const std::string& remoteSdp, bool remoteOffers) {
    std::vector<std::shared_ptr<VideoSender>> senders;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    {
        std::lock_guard lock(mutex_);
        senders = videoSenders_;
        transceiver = videoTransceiver_;
    }
    // Receiving only, the choice just shapes our answer.
    std::vector<VideoCodec> codecs;
    for (const auto& sender : senders) {
        codecs.push_back(sender->codec);
    }
    if (senders.empty()) {
        codecs = receivableCodecs();
    }
    const auto choice = chooseVideoCodec(remoteSdp, codecs);
    if (!choice && !senders.empty()) {
        Log::warn(T::kLogTag, std::string(T::kNoCommonVideoCodec));
    }
    for (const auto& sender : senders) {
        const bool selected = choice && sender->codec == choice->codec;
        if (selected) {
            // The peer's payload number, which our offer's need not be.
            g_object_set(sender->payloader.get(), "pt", choice->payloadType, nullptr);
            sender->matchPeerProfileLevel(choice->profileLevelId);
        }
        sender->selected = selected;
    }
    if (remoteOffers && choice && transceiver) {
        // webrtcbin answers with the intersection of the offer and our preferences, payload
        // numbers included, so the preferences take the offer's number and H.264 profile.
        GstCaps* caps = gst_caps_from_string(
            videoRtpCaps(choice->codec, choice->payloadType, choice->profileLevelId, false)
                .c_str());
        g_object_set(transceiver, "codec-preferences", caps, nullptr);
        gst_caps_unref(caps);
    }
}

void MediaTransceivers::linkReceived(GstBin* pipeline, GstPad* pad) {
    ReceivedStream stream = ReceivedStream::of(pad);
    linkReceivedStream(pipeline, pad, stream, stream.audioCodec ? remoteAudio_ : remoteVideo_);
}

}  // namespace marv::rtc::gst
