#pragma once

#include <memory>

#include "rtc/AudioEncoder.h"

namespace marv::rtc {

// G.722 encoder over spandsp at 64 kbit/s: 16 kHz mono samples in (RTP still counts 8 kHz).
class G722Encoder : public AudioEncoder {
public:
    G722Encoder();
    ~G722Encoder() override;

    AudioCodec codec() const override { return AudioCodec::G722; }
    AudioConfig config() const override { return {16000, 1}; }
    std::vector<std::uint8_t> encode(std::span<const std::int16_t> pcm) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace marv::rtc
