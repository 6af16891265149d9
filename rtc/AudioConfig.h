#pragma once

#include "rtc/MediaCodecs.h"

namespace marv::rtc {

// The shape of raw audio: samples per second per channel, and interleaved channels of signed
// 16-bit native-endian samples.
struct AudioConfig {
    int clockRate = 48000;
    int channelCount = 2;

    bool operator==(const AudioConfig&) const = default;

    // The raw shape each codec works in: Opus 48 kHz stereo, G.722 16 kHz mono (although its RTP
    // clock counts 8 kHz), G.711 8 kHz mono.
    static constexpr AudioConfig forCodec(AudioCodec codec) {
        switch (codec) {
            case AudioCodec::Opus:
                return {48000, 2};
            case AudioCodec::G722:
                return {16000, 1};
            case AudioCodec::PCMU:
            case AudioCodec::PCMA:
                return {8000, 1};
        }
        return {};
    }
};

}  // namespace marv::rtc
