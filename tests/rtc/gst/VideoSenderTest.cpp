#include "rtc/gst/VideoSender.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "rtc/H264Encoder.h"
#include "rtc/ImageConverter.h"
#include "rtc/SyntheticScreen.h"
#include "rtc/Vp8Encoder.h"
#include "rtc/gst/GstGlue.h"
#include "rtc/gst/SdpVideoCodecs.h"
#include "support/TestTime.h"

namespace marv::rtc::gst {
namespace {

// One outgoing branch in front of a stand-in for webrtcbin's sink pad: a caps filter with the
// RTP caps that webrtcbin reports downstream for the codec the peer accepted (H.264 with the
// peer's profile-level-id), then a sink that keeps the packets.
struct Branch {
    explicit Branch(VideoCodec codec, const std::string& profileLevelId) {
        pipeline = gst_pipeline_new(nullptr);
        GstElement* funnel = makeElement("funnel");
        GstElement* filter = makeElement("capsfilter");
        sink = makeElement("appsink");
        GstCaps* caps =
            gst_caps_from_string(videoRtpCaps(codec, 102, profileLevelId, false).c_str());
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        g_object_set(sink, "sync", FALSE, "max-buffers", 64U, nullptr);
        gst_bin_add_many(GST_BIN(pipeline), funnel, filter, sink, nullptr);
        EXPECT_TRUE(gst_element_link_many(funnel, filter, sink, nullptr));
        sender = VideoSender::create(GST_BIN(pipeline), funnel, nullptr, codec, 102, true);
        // What the connection does once the peer's description is known.
        sender->matchPeerProfileLevel(profileLevelId);
        EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    }
    ~Branch() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        sender.reset();
        gst_object_unref(pipeline);
    }

    // The first RTP packet out of the branch, or the bus's error text.
    std::string firstPacketOrError() {
        GstBus* bus = gst_element_get_bus(pipeline);
        const auto until =
            std::chrono::steady_clock::now() + support::scaled(std::chrono::seconds(10));
        std::string result = "no packet in time";
        while (std::chrono::steady_clock::now() < until) {
            if (GstSample* sample =
                    gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_MSECOND)) {
                gst_sample_unref(sample);
                result = "packet";
                break;
            }
            if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                result = std::string("error: ") + (error ? error->message : "?");
                g_clear_error(&error);
                gst_message_unref(message);
                break;
            }
        }
        gst_object_unref(bus);
        return result;
    }

    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    std::shared_ptr<VideoSender> sender;
};

// Our encoders' keyframe of a 1600 x 900 screen goes out as RTP whatever profile and level the
// peer states; a payloader that refused the encoder's stream left the connection without video.
TEST(VideoSenderTest, TheEncodersStreamIsPayloadedForWhatThePeerStates) {
    gst_init(nullptr, nullptr);
    marv::testing::SyntheticScreen screen(1600, 900);
    ImageConverter toI420(VideoFormat::I420);
    const VideoBuffer picture = toI420.convert(screen.buffer());
    struct Case {
        const char* name;
        VideoCodec codec;
        const char* profileLevelId;
    };
    const Case cases[] = {
        {"VP8", VideoCodec::VP8, ""},
        {"H.264, Constrained Baseline 3.1 (Chromium's first)", VideoCodec::H264, "42e01f"},
        {"H.264, Baseline 3.1", VideoCodec::H264, "42001f"},
        {"H.264, Constrained High 3.1", VideoCodec::H264, "640c1f"},
        {"H.264, Main 3.1", VideoCodec::H264, "4d001f"},
        {"H.264, Constrained Baseline 5.2", VideoCodec::H264, "42e034"},
        {"H.264, Constrained Baseline 1", VideoCodec::H264, "42e00a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Branch branch(c.codec, c.profileLevelId);
        std::optional<EncodedVideoFrame> key;
        if (c.codec == VideoCodec::H264) {
            H264Encoder encoder;
            key = encoder.encode(picture, 0, true);
        } else {
            Vp8Encoder encoder;
            key = encoder.encode(picture, 0, true);
        }
        ASSERT_TRUE(key && key->keyFrame);
        branch.sender->push(*key);
        EXPECT_EQ(branch.firstPacketOrError(), "packet");
    }
}

}  // namespace
}  // namespace marv::rtc::gst
