#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rtc/MediaCodecs.h"

// The video codec choices of a connection, as pure functions over SDP text and RTP caps text:
// what our offers propose, what we send to a peer, and what our answers accept.
namespace marv::rtc::gst {

// Our offer numbers the video codecs from the first dynamic payload type, in preference order.
inline constexpr int kFirstVideoPayloadType = 96;
// What our offer proposes for H.264: Constrained Baseline (what the encoder writes) at level 3.1.
inline constexpr const char* kH264ProfileLevelId = "42e01f";

// The video codec we send to a peer, read from the peer's description (its offer or its answer).
// profileLevelId is the peer's H.264 profile-level-id (empty for VP8).
struct VideoCodecChoice {
    VideoCodec codec = VideoCodec::VP8;
    int payloadType = 0;
    std::string profileLevelId;
};

// The first of `sendable` (our preference order) that the first video m-line of `sdp` accepts,
// with the payload number the peer gave it. H.264 needs packetization mode 1; a Constrained
// Baseline or Baseline entry is preferred. Nothing when the peer accepts none of them, rejected
// the m-line, or the SDP has no video. Any text is accepted as input.
std::optional<VideoCodecChoice> chooseVideoCodec(const std::string& sdp,
                                                 const std::vector<VideoCodec>& sendable);

// The RTP caps of one video codec under one payload number, as webrtcbin writes them into an
// m-line. ownOffer: the H.264 level may differ per direction, said only in our own offer, since an
// answer's parameters must match the offer's.
std::string videoRtpCaps(VideoCodec codec, int payloadType, const std::string& profileLevelId,
                         bool ownOffer);

// The codecs of an m-line we make ourselves, numbered from the first dynamic payload type.
std::string videoOfferCaps(const std::vector<VideoCodec>& codecs);

// The caps our H.264 stream is handed to the payloader with, for a peer's profile-level-id. The
// payloader takes only input that states a profile and a level which that profile-level-id
// allows. The stream is Constrained Baseline; the level stated is the peer's, though the stream's
// own level (in its SPS) may be higher for large captures, which browsers decode all the same.
// A missing, malformed or unknown profile-level-id states the level of our own offer.
std::string h264StreamCaps(const std::string& profileLevelId);

}  // namespace marv::rtc::gst
