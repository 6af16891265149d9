/*
 * Maps each codec enumerator to its encoding name; names keep the case shown here, such as
 * lower-case "opus" beside "PCMU".
 */
#include "rtc/MediaCodecs.h"

namespace marv::rtc {

std::string_view toString(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::VP8:
            return "VP8";
        case VideoCodec::H264:
            return "H264";
        case VideoCodec::VP9:
            return "VP9";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; the
    // caller then gets an empty name.
    return "";
}

std::string_view toString(AudioCodec codec) {
    switch (codec) {
        case AudioCodec::Opus:
            return "opus";
        case AudioCodec::G722:
            return "G722";
        case AudioCodec::PCMU:
            return "PCMU";
        case AudioCodec::PCMA:
            return "PCMA";
    }
    return "";
}

}  // namespace marv::rtc
