#include "rtc/gst/VideoSender.h"

#include <gst/app/gstappsrc.h>

#include "rtc/Exception.h"
#include "rtc/gst/GstGlue.h"
#include "rtc/gst/SdpVideoCodecs.h"

namespace marv::rtc::gst {

namespace {

// Peers ask for keyframes in bursts (PLI and FIR for one loss, repeated per RTCP interval); one
// keyframe per window answers them all.
constexpr std::int64_t kKeyFrameDebounceMs = 500;
// RTP payload size: below every path MTU we meet, so a keyframe's burst of packets is never
// fragmented at the IP layer.
constexpr unsigned kRtpMtu = 1200;

void watchKeyFrameRequests(const std::shared_ptr<VideoSender>& sender) {
    // PLI and FIR from the peer arrive as force-key-unit events travelling upstream; the funnel
    // hands them to every branch, and only the fed one asks its encoder.
    GstPad* appsrcPad = gst_element_get_static_pad(sender->appsrc.get(), "src");
    gst_pad_add_probe(
        appsrcPad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        +[](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            guarded([&] {
                GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
                const GstStructure* structure = event ? gst_event_get_structure(event) : nullptr;
                if (structure && gst_structure_has_name(structure, "GstForceKeyUnit")) {
                    if (auto s = static_cast<std::weak_ptr<VideoSender>*>(data)->lock()) {
                        s->requestKeyFrame();
                    }
                }
            });
            return GST_PAD_PROBE_OK;
        },
        new std::weak_ptr<VideoSender>(sender),
        +[](gpointer data) { delete static_cast<std::weak_ptr<VideoSender>*>(data); });
    gst_object_unref(appsrcPad);
}

}  // namespace

std::shared_ptr<VideoSender> VideoSender::create(GstBin* bin, GstElement* funnel,
                                                 const std::shared_ptr<LocalMedia>& local,
                                                 VideoCodec codec, int payloadType, bool selected) {
    auto sender = std::make_shared<VideoSender>();
    sender->local = local;
    sender->codec = codec;
    sender->selected = selected;
    sender->appsrc.reset(GST_ELEMENT(gst_object_ref_sink(makeElement("appsrc"))));
    const bool h264 = codec == VideoCodec::H264;
    sender->payloader.reset(
        GST_ELEMENT(gst_object_ref_sink(makeElement(h264 ? "rtph264pay" : "rtpvp8pay"))));
    // H.264 arrives as whole access units in Annex B form, SPS and PPS in front of each IDR; until
    // a peer's description says otherwise, at the level of our own offer.
    GstCaps* srcCaps =
        gst_caps_from_string(h264 ? h264StreamCaps(kH264ProfileLevelId).c_str() : "video/x-vp8");
    // Live, timestamped on push: frames leave as they are encoded, never paced by a clock.
    g_object_set(sender->appsrc.get(), "caps", srcCaps, "format", GST_FORMAT_TIME, "is-live", TRUE,
                 "do-timestamp", TRUE, "max-buffers", static_cast<guint64>(8), "leaky-type", 2,
                 nullptr);
    gst_caps_unref(srcCaps);
    g_object_set(sender->payloader.get(), "pt", payloadType, "mtu", kRtpMtu, nullptr);
    if (h264) {
        // Parameter sets go out with every IDR (a viewer that joins or lost packets can start
        // there), and small NAL units such as SPS and PPS share one STAP-A packet.
        g_object_set(sender->payloader.get(), "config-interval", -1, "aggregate-mode", 1, nullptr);
    } else {
        g_object_set(sender->payloader.get(), "picture-id-mode", 2, nullptr);
    }
    gst_bin_add_many(bin, sender->appsrc.get(), sender->payloader.get(), nullptr);
    if (!gst_element_link(sender->appsrc.get(), sender->payloader.get()) ||
        !gst_element_link(sender->payloader.get(), funnel)) {
        throw Exception(std::string(ConnectionTexts::kVideoPathNotLinked));
    }
    watchKeyFrameRequests(sender);
    return sender;
}

void VideoSender::matchPeerProfileLevel(const std::string& profileLevelId) {
    if (codec != VideoCodec::H264) {
        return;
    }
    GstCaps* caps = gst_caps_from_string(h264StreamCaps(profileLevelId).c_str());
    // Taken by appsrc with its next buffer.
    g_object_set(appsrc.get(), "caps", caps, nullptr);
    gst_caps_unref(caps);
}

void VideoSender::requestKeyFrame() {
    if (!attached.load()) {
        return;
    }
    const auto now = nowMs();
    auto last = lastKeyRequestMs.load();
    if (now - last < kKeyFrameDebounceMs || !lastKeyRequestMs.compare_exchange_strong(last, now)) {
        return;
    }
    if (auto media = local.lock()) {
        media->requestKeyFrame(codec);
    }
}

void VideoSender::push(const EncodedVideoFrame& frame) {
    if (!frame.data || frame.data->empty()) {
        return;
    }
    if (!keyFrameSent.load()) {
        if (!frame.keyFrame) {
            requestKeyFrame();
            return;
        }
        keyFrameSent = true;
    }
    // The encoded bytes are shared by every connection; the buffer only borrows them.
    auto* holder = new std::shared_ptr<const std::vector<std::uint8_t>>(frame.data);
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>((*holder)->data()), (*holder)->size(),
        0, (*holder)->size(), holder, +[](gpointer data) {
            takeOver(data);
            delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(data);
        });
    if (!frame.keyFrame) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    }
    // After this thread's last use of the holder: the buffer may be freed on a streaming thread.
    handOver(holder);
    gst_app_src_push_buffer(GST_APP_SRC(appsrc.get()), buffer);
}

}  // namespace marv::rtc::gst
