#include "rtc/gst/SdpVideoCodecs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rtc/gst/SdpOrigin.h"

namespace marv::rtc::gst {
namespace {

// Which codec goes to a peer, read from its description: a table of real and malformed SDP.
TEST(ChooseVideoCodec, FollowsThePeersPayloadNumbersAndRejectsWhatCannotBeSent) {
    const std::vector<VideoCodec> both{VideoCodec::VP8, VideoCodec::H264};
    const std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    struct Case {
        const char* name;
        std::string sdp;
        std::vector<VideoCodec> sendable;
        std::optional<VideoCodec> codec;
        int payloadType;
        std::string profile;
    };
    const std::vector<Case> cases{
        {"vp8 not at 96",
         head + "m=video 9 UDP/TLS/RTP/SAVPF 100 102\r\na=rtpmap:100 VP8/90000\r\n"
                "a=rtpmap:102 H264/90000\r\na=fmtp:102 packetization-mode=1;"
                "profile-level-id=42e01f\r\n",
         both, VideoCodec::VP8, 100, ""},
        {"h264 when vp8 is not offered, constrained baseline preferred",
         head +
             "m=video 9 UDP/TLS/RTP/SAVPF 102 104 106 108\r\na=rtpmap:102 H264/90000\r\n"
             "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
             "a=rtpmap:104 H264/90000\r\na=fmtp:104 "
             "packetization-mode=0;profile-level-id=42e01f\r\n"
             "a=rtpmap:106 h264/90000\r\na=fmtp:106 profile-level-id=42E01F; "
             "packetization-mode=1\r\n"
             "a=rtpmap:108 H264/90000\r\na=fmtp:108 "
             "packetization-mode=1;profile-level-id=640c1f\r\n",
         both, VideoCodec::H264, 106, "42E01F"},
        {"h264 of another profile as the last resort",
         head + "m=video 9 RTP/SAVPF 39\r\na=rtpmap:39 H264/90000\r\n"
                "a=fmtp:39 packetization-mode=1;profile-level-id=640c1f\r\n",
         both, VideoCodec::H264, 39, "640c1f"},
        {"h264 in mode 0 only",
         head + "m=video 9 RTP/SAVPF 97\r\na=rtpmap:97 H264/90000\r\n"
                "a=fmtp:97 packetization-mode=0;profile-level-id=42e01f\r\n",
         both, std::nullopt, 0, ""},
        {"h264 without a profile",
         head + "m=video 9 RTP/SAVPF 97\r\na=rtpmap:97 H264/90000\r\n"
                "a=fmtp:97 packetization-mode=1;profile-level-id=zz\r\n",
         both, std::nullopt, 0, ""},
        {"only what we can send",
         head + "m=video 9 RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n",
         {VideoCodec::H264},
         std::nullopt,
         0,
         ""},
        {"vp9 only", head + "m=video 9 RTP/SAVPF 98\r\na=rtpmap:98 VP9/90000\r\n", both,
         std::nullopt, 0, ""},
        {"rejected m-line", head + "m=video 0 RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n", both,
         std::nullopt, 0, ""},
        {"bundle-only m-line of an offer",
         head + "m=video 0 RTP/SAVPF 96\r\na=bundle-only\r\na=rtpmap:96 VP8/90000\r\n", both,
         VideoCodec::VP8, 96, ""},
        {"static payload number", head + "m=video 9 RTP/SAVPF 26\r\na=rtpmap:26 VP8/90000\r\n",
         both, std::nullopt, 0, ""},
        {"rtpmap of a format not listed",
         head + "m=video 9 RTP/SAVPF 96\r\na=rtpmap:97 VP8/90000\r\n", both, std::nullopt, 0, ""},
        {"vp8 on an audio m-line", head + "m=audio 9 RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n",
         both, std::nullopt, 0, ""},
        {"first video m-line only",
         head + "m=video 9 RTP/SAVPF 98\r\na=rtpmap:98 VP9/90000\r\nm=video 9 RTP/SAVPF 96\r\n"
                "a=rtpmap:96 VP8/90000\r\n",
         both, std::nullopt, 0, ""},
        {"lf line ends", "m=video 9 RTP/SAVPF 120\na=rtpmap:120 VP8/90000\n", both, VideoCodec::VP8,
         120, ""},
        {"empty", "", both, std::nullopt, 0, ""},
        {"bare m-line", "m=video", both, std::nullopt, 0, ""},
        {"truncated rtpmap", "m=video 9 RTP/SAVPF 96\r\na=rtpmap:96", both, std::nullopt, 0, ""},
        {"huge numbers",
         "m=video 9 RTP/SAVPF 99999999999999999999 96\r\n"
         "a=rtpmap:99999999999999999999 VP8/90000\r\na=rtpmap:-5 VP8/90000\r\n"
         "a=fmtp:96\r\n",
         both, std::nullopt, 0, ""},
        {"binary noise", std::string("m=video 9 ") + '\0' + "\xff 96\r\na=rtpmap:96 \x80VP8", both,
         std::nullopt, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto choice = chooseVideoCodec(c.sdp, c.sendable);
        ASSERT_EQ(choice.has_value(), c.codec.has_value());
        if (choice) {
            EXPECT_EQ(choice->codec, *c.codec);
            EXPECT_EQ(choice->payloadType, c.payloadType);
            EXPECT_EQ(choice->profileLevelId, c.profile);
        }
    }
}

// The level our H.264 stream states to the payloader: the peer's, in the payloader's names, or our
// own offer's (3.1) where the peer's profile-level-id gives none the payloader knows.
TEST(H264StreamCaps, StateThePeersLevel) {
    struct Case {
        const char* profileLevelId;
        const char* level;
    };
    const std::vector<Case> cases{
        {"42e01f", "3.1"}, {"42001F", "3.1"}, {"640c1f", "3.1"},  {"4d0029", "4.1"},
        {"42e00a", "1"},   {"42f00b", "1b"},  {"4d100b", "1b"},   {"64100b", "1.1"},
        {"420009", "1b"},  {"42e033", "5.1"}, {"42e034", "3.1"},  {"42e0ff", "3.1"},
        {"", "3.1"},       {"42e01", "3.1"},  {"42e01f0", "3.1"}, {"zze01f", "3.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profileLevelId);
        EXPECT_EQ(h264StreamCaps(c.profileLevelId),
                  std::string("video/x-h264,stream-format=byte-stream,alignment=au,"
                              "profile=(string)constrained-baseline,level=(string)") +
                      c.level);
    }
}

// The origin line's address becomes 127.0.0.1; everything else, line ends included, stays.
TEST(RewriteOrigin, ReplacesOnlyTheOriginAddress) {
    struct Case {
        const char* name;
        std::string sdp;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"crlf", "v=0\r\no=- 42 2 IN IP4 10.1.2.3\r\ns=-\r\n",
         "v=0\r\no=- 42 2 IN IP4 127.0.0.1\r\ns=-\r\n"},
        {"lf and ipv6", "v=0\no=user 7 9 IN IP6 ::1\nt=0 0",
         "v=0\no=user 7 9 IN IP4 127.0.0.1\nt=0 0"},
        {"short origin kept", "o=- 1\r\n", "o=- 1\r\n"},
        {"no origin", "v=0\r\ns=-\r\n", "v=0\r\ns=-\r\n"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewriteOrigin(c.sdp), c.expected);
    }
}

}  // namespace
}  // namespace marv::rtc::gst
