/*
 * Compresses each 16-bit sample into one G.711 byte with spandsp's A-law or µ-law conversion, and
 * rejects other codecs at construction.
 */
#include "rtc/G711Encoder.h"

#include <spandsp/telephony.h>
// telephony.h first: g711.h relies on its types.
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>

#include <stdexcept>

namespace marv::rtc {

G711Encoder::G711Encoder(AudioCodec codec) : codec_(codec) {
    if (codec != AudioCodec::PCMA && codec != AudioCodec::PCMU) {
        throw std::invalid_argument("G.711 encodes PCMA or PCMU only");
    }
}

std::vector<std::uint8_t> G711Encoder::encode(std::span<const std::int16_t> pcm) {
    // One byte per sample: 320 samples (40 ms at 8 kHz) give a 320-byte packet.
    std::vector<std::uint8_t> packet(pcm.size());
    bool alaw = codec_ == AudioCodec::PCMA;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        packet[i] = alaw ? linear_to_alaw(pcm[i]) : linear_to_ulaw(pcm[i]);
    }
    return packet;
}

}  // namespace marv::rtc
