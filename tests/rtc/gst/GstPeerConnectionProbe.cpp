/*
 * Lets tests reach into a GstPeerConnection's internals. One method sends a key-unit request
 * upstream on every webrtcbin source pad that carries video; the other reads the state machine's
 * receive stamp. The webrtcbin is referenced under the connection's mutex, and its pads are walked
 * and sent events after the lock is released.
 */
#include "rtc/gst/GstPeerConnectionProbe.h"

#include <gst/gst.h>

#include <mutex>
#include <vector>

#include "rtc/gst/ConnectionStateMachine.h"

namespace marv::rtc::gst {

namespace {

// True only when the pad has negotiated caps whose first structure has media "video"; a pad
// without current caps counts as not video.
bool carriesVideo(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) {
        return false;
    }
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    const bool video =
        structure && g_strcmp0(gst_structure_get_string(structure, "media"), "video") == 0;
    gst_caps_unref(caps);
    return video;
}

}  // namespace

void GstPeerConnectionProbe::requestKeyFrameFromPeer(GstPeerConnection& connection) {
    GstElement* webrtc = nullptr;
    {
        std::lock_guard lock(connection.mutex_);
        if (!connection.pipeline_) {
            return;
        }
        // The extra reference keeps webrtcbin alive for the unlocked pad walk, even if the
        // connection tears down meanwhile.
        webrtc = GST_ELEMENT(gst_object_ref(connection.webrtc_.get()));
    }
    std::vector<GstPad*> pads;
    GstIterator* iterator = gst_element_iterate_src_pads(webrtc);
    GValue item = G_VALUE_INIT;
    // The walk ends at the first result other than OK.
    while (gst_iterator_next(iterator, &item) == GST_ITERATOR_OK) {
        auto* pad = GST_PAD(g_value_get_object(&item));
        if (carriesVideo(pad)) {
            // Each kept pad holds its own reference, which is released once its event is sent.
            pads.push_back(GST_PAD(gst_object_ref(pad)));
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(iterator);
    for (auto* pad : pads) {
        // The RTP session turns this upstream event into a picture loss indication (a full intra
        // request when all-headers is set) for the stream's sender.
        GstStructure* request = gst_structure_new(
            "GstForceKeyUnit", "running-time", G_TYPE_UINT64, GST_CLOCK_TIME_NONE, "all-headers",
            G_TYPE_BOOLEAN, FALSE, "count", G_TYPE_UINT, 0u, nullptr);
        gst_pad_send_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, request));
        gst_object_unref(pad);
    }
    gst_object_unref(webrtc);
}

std::int64_t GstPeerConnectionProbe::lastReceiveMs(const GstPeerConnection& connection) {
    // An atomic load, so no lock is taken.
    return connection.machine_->receiveStamp()->load();
}

}  // namespace marv::rtc::gst
