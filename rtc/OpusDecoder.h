#pragma once

#include <memory>

#include "rtc/AudioDecoder.h"

namespace marv::rtc {

// Opus decoder over libopus. RTP Opus is always announced as 48 kHz stereo, which is the default
// output.
class OpusDecoder : public AudioDecoder {
public:
    explicit OpusDecoder(AudioConfig config = {48000, 2});
    ~OpusDecoder() override;

    AudioCodec codec() const override { return AudioCodec::Opus; }
    AudioConfig outputConfig() const override { return config_; }
    std::vector<std::int16_t> decode(std::span<const std::uint8_t> packet) override;

private:
    struct State;
    AudioConfig config_;
    std::unique_ptr<State> state_;
};

}  // namespace marv::rtc
