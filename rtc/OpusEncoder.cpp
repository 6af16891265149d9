/*
 * Wraps a libopus VoIP encoder built by the constructor and turns each frame of interleaved 16-bit
 * samples into one Opus packet, throwing Exception with the libopus error text when creation or
 * encoding fails.
 */
#include "rtc/OpusEncoder.h"

#include <opus/opus.h>

#include <string>

#include "rtc/Exception.h"

namespace marv::rtc {

namespace {

// The largest packet libopus produces (RFC 6716, 120 ms at the highest rate fits in this).
constexpr int kMaxPacketBytes = 4000;

}  // namespace

struct OpusEncoder::State {
    std::unique_ptr<::OpusEncoder, decltype(&opus_encoder_destroy)> encoder{nullptr,
                                                                            &opus_encoder_destroy};
};

OpusEncoder::OpusEncoder(AudioConfig config) : config_(config), state_(std::make_unique<State>()) {
    int error = OPUS_OK;
    state_->encoder.reset(
        opus_encoder_create(config.clockRate, config.channelCount, OPUS_APPLICATION_VOIP, &error));
    if (error != OPUS_OK || !state_->encoder) {
        state_->encoder.release();
        throw Exception(std::string("Opus encoder: ") + opus_strerror(error));
    }
}

OpusEncoder::~OpusEncoder() = default;

std::vector<std::uint8_t> OpusEncoder::encode(std::span<const std::int16_t> pcm) {
    // libopus wants samples per channel: 1920 interleaved stereo values give 960, a 20 ms frame at
    // 48 kHz.
    int frameSize = static_cast<int>(pcm.size() / static_cast<std::size_t>(config_.channelCount));
    std::vector<std::uint8_t> packet(kMaxPacketBytes);
    int length =
        opus_encode(state_->encoder.get(), pcm.data(), frameSize, packet.data(), kMaxPacketBytes);
    if (length < 0) {
        throw Exception(std::string("Opus encoder: ") + opus_strerror(length));
    }
    // The buffer starts at the largest packet size and shrinks to the bytes actually written.
    packet.resize(static_cast<std::size_t>(length));
    return packet;
}

}  // namespace marv::rtc
