#pragma once

#include <memory>

#include "rtc/AudioEncoder.h"

namespace marv::rtc {

// Opus encoder over libopus (VoIP application). encode() takes one frame of 2.5, 5, 10, 20, 40
// or 60 ms of samples.
class OpusEncoder : public AudioEncoder {
public:
    // Throws Exception for a configuration libopus does not accept (rates 8, 12, 16, 24 or 48
    // kHz; one or two channels).
    explicit OpusEncoder(AudioConfig config = {48000, 2});
    ~OpusEncoder() override;

    AudioCodec codec() const override { return AudioCodec::Opus; }
    AudioConfig config() const override { return config_; }
    std::vector<std::uint8_t> encode(std::span<const std::int16_t> pcm) override;

private:
    struct State;
    AudioConfig config_;
    std::unique_ptr<State> state_;
};

}  // namespace marv::rtc
