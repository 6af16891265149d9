#pragma once

#include "rtc/AudioDecoder.h"

namespace marv::rtc {

// G.711 decoder (8 kHz mono): A-law for PCMA, µ-law for PCMU. Every byte is a valid sample.
class G711Decoder : public AudioDecoder {
public:
    // codec: AudioCodec::PCMA or AudioCodec::PCMU; throws std::invalid_argument otherwise.
    explicit G711Decoder(AudioCodec codec);

    AudioCodec codec() const override { return codec_; }
    AudioConfig outputConfig() const override { return {8000, 1}; }
    std::vector<std::int16_t> decode(std::span<const std::uint8_t> packet) override;

private:
    AudioCodec codec_;
};

}  // namespace marv::rtc
