#pragma once

#include "rtc/AudioEncoder.h"

namespace marv::rtc {

// G.711 encoder (ITU-T G.711, 8 kHz mono, one byte per sample): A-law for PCMA, µ-law for PCMU.
class G711Encoder : public AudioEncoder {
public:
    // codec: AudioCodec::PCMA or AudioCodec::PCMU; throws std::invalid_argument otherwise.
    explicit G711Encoder(AudioCodec codec);

    AudioCodec codec() const override { return codec_; }
    AudioConfig config() const override { return {8000, 1}; }
    std::vector<std::uint8_t> encode(std::span<const std::int16_t> pcm) override;

private:
    AudioCodec codec_;
};

}  // namespace marv::rtc
