#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace marv::rtc {

enum class VideoCodec { VP8, H264, VP9 };
enum class AudioCodec { Opus, G722, PCMU, PCMA };

// Every codec in the stack's order of preference, which is also the order in which media objects
// ask for their components.
inline constexpr VideoCodec kVideoCodecs[] = {VideoCodec::VP8, VideoCodec::H264, VideoCodec::VP9};
inline constexpr AudioCodec kAudioCodecs[] = {AudioCodec::Opus, AudioCodec::G722, AudioCodec::PCMU,
                                              AudioCodec::PCMA};

// Encoding names as they appear in SDP and in recorder file names ("VP8", "H264", "opus", ...).
std::string_view toString(VideoCodec codec);
std::string_view toString(AudioCodec codec);

// One encoded video frame (a whole access unit: a VP8 frame, or H.264 Annex B NAL units). The
// bytes are shared, never copied, between every connection that sends them.
struct EncodedVideoFrame {
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    bool keyFrame = false;
    int width = 0;
    int height = 0;
    // The stack's clock at the time the source frame was raised, in microseconds.
    std::uint64_t timestampUs = 0;
};

}  // namespace marv::rtc
