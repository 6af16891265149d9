/*
 * Expands each G.711 byte into one 16-bit sample with spandsp's A-law or µ-law conversion, picked
 * from the codec set at construction.
 */
#include "rtc/G711Decoder.h"

#include <spandsp/telephony.h>
// telephony.h first: g711.h relies on its types.
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>

#include <stdexcept>

namespace marv::rtc {

G711Decoder::G711Decoder(AudioCodec codec) : codec_(codec) {
    if (codec != AudioCodec::PCMA && codec != AudioCodec::PCMU) {
        throw std::invalid_argument("G.711 decodes PCMA or PCMU only");
    }
}

std::vector<std::int16_t> G711Decoder::decode(std::span<const std::uint8_t> packet) {
    // One sample per byte: a 160-byte packet gives 160 samples, which is 20 ms at 8 kHz.
    std::vector<std::int16_t> pcm(packet.size());
    bool alaw = codec_ == AudioCodec::PCMA;
    for (std::size_t i = 0; i < packet.size(); ++i) {
        pcm[i] = alaw ? alaw_to_linear(packet[i]) : ulaw_to_linear(packet[i]);
    }
    return pcm;
}

}  // namespace marv::rtc
