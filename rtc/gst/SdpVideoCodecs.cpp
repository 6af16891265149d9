#include "rtc/gst/SdpVideoCodecs.h"

#include <cctype>
#include <sstream>
#include <string_view>
#include <utility>

namespace marv::rtc::gst {

namespace {

bool isDynamicPayloadType(int pt) {
    // 96-127, and 35-63, which Chromium uses once the first run out.
    return (pt >= 96 && pt <= 127) || (pt >= 35 && pt <= 63);
}

std::string upperCase(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The value of one parameter in an fmtp parameter list ("a=1;b=2"), empty when absent.
std::string fmtpValue(const std::string& parameters, std::string_view name) {
    std::istringstream list(parameters);
    std::string item;
    while (std::getline(list, item, ';')) {
        const auto begin = item.find_first_not_of(' ');
        const auto equals = item.find('=');
        if (begin == std::string::npos || equals == std::string::npos || equals < begin) {
            continue;
        }
        if (upperCase(item.substr(begin, equals - begin)) == upperCase(std::string(name))) {
            auto value = item.substr(equals + 1);
            value.erase(value.find_last_not_of(" \r") + 1);
            return value;
        }
    }
    return {};
}

// The level of a profile-level-id in the payloader's names (the H.264 levels 1 to 5.1); none
// when the text is not six hexadecimal digits or names another level.
std::optional<std::string> h264Level(const std::string& profileLevelId) {
    if (profileLevelId.size() != 6 ||
        profileLevelId.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long value = std::stoul(profileLevelId, nullptr, 16);
    const unsigned profile = (value >> 16) & 0xFF;
    const unsigned constraints = (value >> 8) & 0xFF;
    const unsigned level = value & 0xFF;
    // Level 1b: level_idc 11 with constraint_set3 in the Baseline, Main and Extended profiles.
    if (level == 9 || (level == 11 && (constraints & 0x10) != 0 &&
                       (profile == 66 || profile == 77 || profile == 88))) {
        return "1b";
    }
    static constexpr std::pair<unsigned, const char*> kLevels[] = {
        {10, "1"},   {11, "1.1"}, {12, "1.2"}, {13, "1.3"}, {20, "2"},
        {21, "2.1"}, {22, "2.2"}, {30, "3"},   {31, "3.1"}, {32, "3.2"},
        {40, "4"},   {41, "4.1"}, {42, "4.2"}, {50, "5"},   {51, "5.1"}};
    for (const auto& [idc, name] : kLevels) {
        if (idc == level) {
            return name;
        }
    }
    return std::nullopt;
}

}  // namespace

// Keyframe requests (PLI, FIR) are announced so that peers send them; non-interleaved H.264
// (mode 1) so that one NAL unit may span several packets (FU-A).
std::string videoRtpCaps(VideoCodec codec, int payloadType, const std::string& profileLevelId,
                         bool ownOffer) {
    std::string caps = "application/x-rtp,media=video,encoding-name=" +
                       std::string(codec == VideoCodec::H264 ? "H264" : "VP8") +
                       ",payload=" + std::to_string(payloadType) +
                       ",clock-rate=90000,rtcp-fb-nack-pli=(boolean)true,"
                       "rtcp-fb-ccm-fir=(boolean)true";
    if (codec == VideoCodec::H264) {
        caps += ",packetization-mode=(string)1,profile-level-id=(string)" + profileLevelId;
        if (ownOffer) {
            caps += ",level-asymmetry-allowed=(string)1";
        }
    }
    return caps;
}

// The codecs of an m-line we make ourselves, numbered from the first dynamic payload type.
std::string videoOfferCaps(const std::vector<VideoCodec>& codecs) {
    std::string caps;
    int payloadType = kFirstVideoPayloadType;
    for (auto codec : codecs) {
        caps += (caps.empty() ? "" : ";") +
                videoRtpCaps(codec, payloadType++, kH264ProfileLevelId, true);
    }
    return caps;
}

std::string h264StreamCaps(const std::string& profileLevelId) {
    const std::string level = h264Level(profileLevelId).value_or(*h264Level(kH264ProfileLevelId));
    // Typed: the caps parser would read 3.1 as a number.
    return "video/x-h264,stream-format=byte-stream,alignment=au,"
           "profile=(string)constrained-baseline,level=(string)" +
           level;
}

std::optional<VideoCodecChoice> chooseVideoCodec(const std::string& sdp,
                                                 const std::vector<VideoCodec>& sendable) {
    struct Format {
        int payloadType = 0;
        std::string encoding;
        std::string parameters;
    };
    // The formats of the first video m-line, in the order of its format list.
    std::vector<Format> formats;
    bool inVideo = false;
    bool seenVideo = false;
    // Port 0 rejects the m-line, unless it is bundle-only (an offer under max-bundle).
    bool portZero = false;
    bool bundleOnly = false;
    std::istringstream lines(sdp);
    std::string line;
    auto find = [&](int pt) -> Format* {
        for (auto& format : formats) {
            if (format.payloadType == pt) {
                return &format;
            }
        }
        return nullptr;
    };
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.starts_with("m=")) {
            if (seenVideo) {
                break;
            }
            inVideo = line.starts_with("m=video ");
            if (!inVideo) {
                continue;
            }
            seenVideo = true;
            std::istringstream fields(line.substr(2));
            std::string media, port, protocol, pt;
            fields >> media >> port >> protocol;
            portZero = port == "0";
            while (fields >> pt) {
                if (pt.find_first_not_of("0123456789") == std::string::npos && pt.size() <= 3) {
                    formats.push_back(Format{std::stoi(pt), {}, {}});
                }
            }
            continue;
        }
        if (!inVideo) {
            continue;
        }
        if (line == "a=bundle-only") {
            bundleOnly = true;
            continue;
        }
        constexpr std::string_view kRtpMap = "a=rtpmap:";
        constexpr std::string_view kFmtp = "a=fmtp:";
        const bool rtpmap = line.starts_with(kRtpMap);
        if (!rtpmap && !line.starts_with(kFmtp)) {
            continue;
        }
        const std::size_t prefix = rtpmap ? kRtpMap.size() : kFmtp.size();
        const auto space = line.find(' ', prefix);
        const std::string number =
            line.substr(prefix, space == std::string::npos ? std::string::npos : space - prefix);
        if (space == std::string::npos || number.empty() || number.size() > 3 ||
            number.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        Format* format = find(std::stoi(number));
        if (!format) {
            continue;
        }
        (rtpmap ? format->encoding : format->parameters) = line.substr(space + 1);
    }

    if (portZero && !bundleOnly) {
        return std::nullopt;
    }
    for (auto codec : sendable) {
        const std::string name = codec == VideoCodec::H264 ? "H264/90000" : "VP8/90000";
        // H.264 entries ranked: Constrained Baseline, then Baseline, then any other profile
        // (whose decoders take a Constrained Baseline stream too); mode 1 is required.
        std::optional<VideoCodecChoice> best;
        int bestRank = 0;
        for (const auto& format : formats) {
            if (!isDynamicPayloadType(format.payloadType) ||
                upperCase(format.encoding) != upperCase(name)) {
                continue;
            }
            if (codec != VideoCodec::H264) {
                return VideoCodecChoice{codec, format.payloadType, {}};
            }
            if (fmtpValue(format.parameters, "packetization-mode") != "1") {
                continue;
            }
            const std::string profile = upperCase(fmtpValue(format.parameters, "profile-level-id"));
            if (profile.size() != 6 ||
                profile.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
                continue;
            }
            const int rank = profile.starts_with("42E0") ? 3 : (profile.starts_with("42") ? 2 : 1);
            if (rank > bestRank) {
                bestRank = rank;
                best = VideoCodecChoice{codec, format.payloadType,
                                        fmtpValue(format.parameters, "profile-level-id")};
            }
        }
        if (best) {
            return best;
        }
    }
    return std::nullopt;
}

}  // namespace marv::rtc::gst
