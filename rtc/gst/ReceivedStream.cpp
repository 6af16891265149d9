/*
 * Works out how to take apart each RTP stream that webrtcbin receives, and wires it into the
 * pipeline. of() reads the stream's encoding from its pad caps and looks up the depayloader, codec
 * and clock rate in a fixed table. linkReceivedStream() then builds either queue → fakesink or
 * queue → depayloader → appsink. For the appsink branch, a heap-allocated per-stream target turns
 * each sample into encoded audio or video for the remote media.
 */
#include "rtc/gst/ReceivedStream.h"

#include <gst/app/gstappsink.h>

#include <algorithm>

#include "rtc/ConnectionTexts.h"
#include "rtc/Log.h"
#include "rtc/gst/GstGlue.h"

namespace marv::rtc::gst {

namespace {

// The picture size of a VP8 keyframe (RFC 6386 frame header), none for interframes.
std::optional<std::pair<int, int>> vp8KeyFrameSize(const std::uint8_t* data, std::size_t size) {
    // Frames under ten bytes cannot hold the size fields, and a set low bit in the first byte
    // yields no size.
    if (size < 10 || (data[0] & 0x01) != 0) {
        return std::nullopt;
    }
    // Bytes 3 to 5 must match the fixed keyframe pattern, or no size is read.
    if (data[3] != 0x9d || data[4] != 0x01 || data[5] != 0x2a) {
        return std::nullopt;
    }
    // Each dimension is 14 bits stored little-endian, and the top two bits are masked off; for
    // example, bytes 0x80 0x02 give 0x0280 = 640.
    const int width = (data[6] | (data[7] << 8)) & 0x3FFF;
    const int height = (data[8] | (data[9] << 8)) & 0x3FFF;
    return std::make_pair(width, height);
}

// The encodings a received stream is taken in: RTP encoding name (upper case), depayloader, codec
// and RTP clock rate.
struct Depayloader {
    const char* encoding;
    const char* depayName;
    std::optional<VideoCodec> videoCodec;
    std::optional<AudioCodec> audioCodec;
    int clockRate;
};
const Depayloader kDepayloaders[] = {
    {"VP8", "rtpvp8depay", VideoCodec::VP8, std::nullopt, 90000},
    {"H264", "rtph264depay", VideoCodec::H264, std::nullopt, 90000},
    {"OPUS", "rtpopusdepay", std::nullopt, AudioCodec::Opus, 48000},
    {"G722", "rtpg722depay", std::nullopt, AudioCodec::G722, 8000},
    {"PCMU", "rtppcmudepay", std::nullopt, AudioCodec::PCMU, 8000},
    {"PCMA", "rtppcmadepay", std::nullopt, AudioCodec::PCMA, 8000},
};

}  // namespace

// Falls back to querying the pad when no caps are negotiated yet. An encoding missing from the
// table, or no caps at all, leaves depayName null, which the linker drains, and keeps the default
// clock rate of 90000. The match ignores case, so "vp8" finds the VP8 entry.
ReceivedStream ReceivedStream::of(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) {
        caps = gst_pad_query_caps(pad, nullptr);
    }
    const GstStructure* structure = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    // Copied into a std::string before the caps are unreferenced, since the returned text belongs
    // to the caps structure.
    const std::string encoding = structure && gst_structure_get_string(structure, "encoding-name")
                                     ? gst_structure_get_string(structure, "encoding-name")
                                     : "";
    if (caps) {
        gst_caps_unref(caps);
    }
    std::string upper = encoding;
    for (auto& c : upper) {
        c = g_ascii_toupper(c);
    }

    ReceivedStream stream;
    stream.encoding = encoding;
    for (const auto& known : kDepayloaders) {
        if (upper == known.encoding) {
            stream.depayName = known.depayName;
            stream.videoCodec = known.videoCodec;
            stream.audioCodec = known.audioCodec;
            stream.clockRate = known.clockRate;
        }
    }
    return stream;
}

void linkReceivedStream(GstBin* pipeline, GstPad* pad, ReceivedStream stream,
                        const std::shared_ptr<RemoteMedia>& remote) {
    // A video codec outside the remote media's decoder list drops the depayloader here, which
    // routes the stream to the fakesink below.
    if (stream.videoCodec && remote) {
        const auto decodable = remote->videoDecoderCodecs();
        if (std::find(decodable.begin(), decodable.end(), *stream.videoCodec) == decodable.end()) {
            // Video the remote media has no decoder for (H.264 in the product) is drained unread.
            stream.depayName = nullptr;
        }
    }
    GstElement* queue = makeElement("queue");
    GstElement* depay = nullptr;
    GstElement* last = nullptr;
    if (!stream.depayName || !remote) {
        // Media we do not decode (H.264 or VP9 video, unknown audio) is drained unread.
        last = makeElement("fakesink");
        // With sync and async off, the sink neither waits on the clock nor holds up the pipeline's
        // state change for preroll.
        g_object_set(last, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add_many(pipeline, queue, last, nullptr);
        gst_element_link(queue, last);
    } else {
        depay = makeElement(stream.depayName);
        last = makeElement("appsink");
        g_object_set(last, "sync", FALSE, "async", FALSE, "emit-signals", FALSE, nullptr);
        if (stream.videoCodec == VideoCodec::H264) {
            // Our decoders take whole access units in Annex B form, as our encoder writes them.
            GstCaps* h264 =
                gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
            g_object_set(last, "caps", h264, nullptr);
            gst_caps_unref(h264);
        }
        gst_bin_add_many(pipeline, queue, depay, last, nullptr);
        gst_element_link_many(queue, depay, last, nullptr);

        // Per-stream state for the sample callback. Width and height hold the last VP8 keyframe's
        // size, because interframes carry none; both are 0 until a keyframe arrives.
        struct Target {
            std::weak_ptr<RemoteMedia> remote;
            std::optional<AudioCodec> audio;
            VideoCodec video;
            int clockRate;
            int width = 0;
            int height = 0;
        };
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = +[](GstAppSink* sink, gpointer data) -> GstFlowReturn {
            const HandOverScope use(data);
            guarded([&] {
                GstSample* sample = gst_app_sink_pull_sample(sink);
                if (!sample) {
                    return;
                }
                auto* target = static_cast<Target*>(data);
                GstBuffer* buffer = gst_sample_get_buffer(sample);
                GstMapInfo map;
                // A remote media that is already gone makes every sample get pulled and released
                // without being delivered.
                auto remote = target->remote.lock();
                if (remote && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    const GstClockTime pts = GST_BUFFER_PTS(buffer);
                    // An invalid PTS becomes 0 µs.
                    const std::uint64_t ptsUs =
                        GST_CLOCK_TIME_IS_VALID(pts) ? pts / GST_USECOND : 0;
                    if (target->audio) {
                        // The audio timestamp is the PTS in the codec's clock; for example, 20000
                        // µs at 48000 Hz gives 960. It is truncated to 32 bits.
                        remote->pushEncodedAudio(
                            *target->audio, map.data, map.size,
                            static_cast<std::uint32_t>(ptsUs * target->clockRate / 1000000));
                    } else {
                        EncodedVideoFrame frame;
                        frame.data = std::make_shared<const std::vector<std::uint8_t>>(
                            map.data, map.data + map.size);
                        if (target->video != VideoCodec::VP8) {
                            // The depayloader marks every access unit that is not an IDR.
                            frame.keyFrame =
                                !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
                        } else if (auto size = vp8KeyFrameSize(map.data, map.size)) {
                            frame.keyFrame = true;
                            target->width = size->first;
                            target->height = size->second;
                        }
                        // Interframes are labelled with the size of the last keyframe.
                        frame.width = target->width;
                        frame.height = target->height;
                        frame.timestampUs = ptsUs;
                        remote->pushEncodedVideo(target->video, frame);
                    }
                    gst_buffer_unmap(buffer, &map);
                }
                gst_sample_unref(sample);
            });
            return GST_FLOW_OK;
        };
        // The target is freed only by the destroy callback passed with the callbacks, once the
        // appsink drops them.
        auto* target = new Target{remote, stream.audioCodec,
                                  stream.videoCodec.value_or(VideoCodec::VP8), stream.clockRate};
        handOver(target);
        gst_app_sink_set_callbacks(
            GST_APP_SINK(last), &callbacks, target, +[](gpointer data) {
                takeOver(data);
                delete static_cast<Target*>(data);
            });
    }
    // States are synced from the sink upstream, so that each element is running before the one
    // feeding it can push data.
    gst_element_sync_state_with_parent(last);
    if (depay) {
        gst_element_sync_state_with_parent(depay);
    }
    gst_element_sync_state_with_parent(queue);
    GstPad* queueSink = gst_element_get_static_pad(queue, "sink");
    // A failed link is only logged, and the added elements stay in the pipeline.
    if (gst_pad_link(pad, queueSink) != GST_PAD_LINK_OK) {
        Log::warn(ConnectionTexts::kLogTag,
                  Log::format(ConnectionTexts::kReceivedStreamNotLinked, {stream.encoding}));
    }
    gst_object_unref(queueSink);
}

}  // namespace marv::rtc::gst
