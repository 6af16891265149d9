#pragma once

#include <memory>

#include "rtc/AudioDecoder.h"

namespace marv::rtc {

// G.722 decoder over spandsp at 64 kbit/s: 16 kHz mono samples out (RTP still counts 8 kHz).
class G722Decoder : public AudioDecoder {
public:
    G722Decoder();
    ~G722Decoder() override;

    AudioCodec codec() const override { return AudioCodec::G722; }
    AudioConfig outputConfig() const override { return {16000, 1}; }
    std::vector<std::int16_t> decode(std::span<const std::uint8_t> packet) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace marv::rtc
