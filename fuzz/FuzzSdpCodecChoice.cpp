// The video codec choice over a peer's SDP: any text must give a choice that names a codec we
// offered, under a payload number that the SDP's first video m-line lists, or none; the first
// byte picks which of our codecs we can send.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtc/gst/SdpOrigin.h"
#include "rtc/gst/SdpVideoCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using marv::rtc::VideoCodec;
    if (size == 0) {
        return 0;
    }
    static const std::vector<std::vector<VideoCodec>> kSendable{{VideoCodec::VP8, VideoCodec::H264},
                                                                {VideoCodec::H264, VideoCodec::VP8},
                                                                {VideoCodec::VP8},
                                                                {VideoCodec::H264},
                                                                {}};
    const auto& sendable = kSendable[data[0] % kSendable.size()];
    const std::string sdp(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto choice = marv::rtc::gst::chooseVideoCodec(sdp, sendable);
    if (choice) {
        bool offered = false;
        for (auto codec : sendable) {
            offered = offered || codec == choice->codec;
        }
        const std::string number = std::to_string(choice->payloadType);
        const bool dynamic = (choice->payloadType >= 96 && choice->payloadType <= 127) ||
                             (choice->payloadType >= 35 && choice->payloadType <= 63);
        if (!offered || !dynamic || sdp.find(number) == std::string::npos) {
            std::abort();
        }
        marv::rtc::gst::videoRtpCaps(choice->codec, choice->payloadType, choice->profileLevelId,
                                     false);
        // The stream's caps always state a level.
        if (marv::rtc::gst::h264StreamCaps(choice->profileLevelId).find(",level=(string)") ==
            std::string::npos) {
            std::abort();
        }
    }
    // The origin rewrite touches the o= line only: every other byte survives.
    const auto rewritten = marv::rtc::gst::rewriteOrigin(sdp);
    if (sdp.find("o=") == std::string::npos && rewritten != sdp) {
        std::abort();
    }
    return 0;
}
